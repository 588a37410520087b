// A fresh folder under the system temp folder, removed with its contents
// when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace orvyne::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() / relative, as a string.
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

    // Writes a file (creating parents) and returns its path.
    std::string write(const std::string& relative, const std::string& bytes) const;
    // Creates a folder (with parents) and returns its path.
    std::string mkdir(const std::string& relative) const;
    // Reads a file whole.
    static std::string read(const std::string& path);

private:
    std::filesystem::path path_;
};

}  // namespace orvyne::test
