/*
 * Gives each test its own folder under the system temp folder: the constructor claims a new
 * randomly named folder, the helpers create files and folders inside it, and the destructor
 * deletes the whole tree.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvyne::test {

TempDir::TempDir() {
    // create_directory reports whether it made the folder, so two tests
    // (or two test programs) never share one.
    std::random_device seed;
    std::mt19937_64 rng(seed());
    const auto base = std::filesystem::temp_directory_path();
    // Once 100 random names have all been taken, construction throws rather than reuse an existing
    // folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The number in the name has at most twelve digits.
        auto candidate = base / ("orvyne-test-" + std::to_string(rng() % 1000000000000ULL));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    // Every filesystem call here reports through ec, so the destructor never throws; an error ends
    // the permission walk, but the removal below is still attempted.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

std::string TempDir::mkdir(const std::string& relative) const {
    auto p = path_ / relative;
    std::filesystem::create_directories(p);
    return p.string();
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace orvyne::test
