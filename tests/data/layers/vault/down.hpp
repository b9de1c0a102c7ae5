#pragma once

#include "base/up.hpp"
