#pragma once

#include <gtk/gtk.h>

#include "vault/down.hpp"
