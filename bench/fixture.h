#pragma once
// A real picture of the fixtures through the program's own load and chains, with "Look
// for nuclei" on: where the benchmarks over real pictures start.
#include <exception>
#include <string>

#include "analysis/workbench.h"

namespace uptake::bench {

// Analyses file (a path under the fixtures folder) into wb; returns why that failed, or
// an empty text.
inline std::string analyseFixture(Workbench& wb, const std::string& file) {
    Settings s;
    s.lookForNuclei = true;
    try {
        wb.analyseFile(std::string(UPTAKE_FIXTURES) + "/" + file, s, nullptr);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (!wb.hasPicture() || wb.images.composite.length() != kWorkingLength)
        return "picture not loaded";
    return {};
}

} // namespace uptake::bench
