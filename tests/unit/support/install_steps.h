// Steps of an install or uninstall run written as briefly as the lines a
// person reads, and printed so in a failed assertion.
#pragma once

#include <ostream>
#include <string>

#include "installer/install/install_run.h"

namespace orvyne::installer {

inline Step done(std::string text) { return {Step::Outcome::done, std::move(text)}; }
inline Step warning(std::string text) { return {Step::Outcome::warning, std::move(text)}; }

inline void PrintTo(const Step& step, std::ostream* out) {
    *out << (step.outcome == Step::Outcome::done ? "done: " : "warning: ") << step.text;
}

}  // namespace orvyne::installer
