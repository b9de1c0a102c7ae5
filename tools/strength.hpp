#pragma once

#include <string_view>

// How hard a password is to guess, over the zxcvbn estimator (Debian's libzxcvbn): the one
// measure behind the page's strength hint and the health check's "weak", so both always agree.
// Pure and without state: callable from any thread at once (the library keeps no writable
// globals). Nothing is stored or logged.
namespace tainik::Strength {

struct Estimate {
  int score = 0;    // 0..4, see kScoreBits
  double bits = 0;  // the estimator's entropy, log2 of the guesses an attacker needs
};

// The lowest bits of scores 1, 2, 3 and 4. Below 40 bits a password falls to an offline attack
// on a leaked fast hash (some 10^10 guesses a second) within minutes; from 60 bits it takes
// years; generated passwords of the default 20 characters reach well over 100.
inline constexpr double kScoreBits[] = {28, 40, 60, 80};
// Scores below this are "weak" in the health check.
inline constexpr int kWeakBelow = 2;

// The estimate for `password` (UTF-8). Letters of the Russian alphabet count one character
// each, as a person types them, and a short list of the commonest Russian passwords (also
// typed in the wrong keyboard layout) counts as a dictionary. The empty password scores 0.
Estimate estimate(std::string_view password);

int scoreFor(double bits);
bool weak(const Estimate& e);
// The level as the page says it after "Надёжность: " ("очень низкая" … "очень высокая").
std::string_view label(int score);

}  // namespace tainik::Strength
