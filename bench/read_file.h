// The benchmark programs' input: a whole file as bytes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orvyne::bench {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace orvyne::bench
