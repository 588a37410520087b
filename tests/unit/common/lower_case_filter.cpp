// lower-case-filter <input> <output>: writes the input file lower-cased by
// tools::lower_case, so tests/e2e/lower-case.test.mjs can compare it with
// JavaScript's toLowerCase over every code point. Files, not standard streams,
// so no system turns line ends or bytes around on the way.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "common/lower_case.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: lower-case-filter <input> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << orvyne::lower_case(text);
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
