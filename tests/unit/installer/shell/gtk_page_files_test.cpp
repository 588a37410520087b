// The page files built into the setup program and the context the window is
// made from.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "installer/shell/gtk/app_context.h"
#include "installer/shell/gtk/page_files.h"

namespace orvyne::installer {
namespace {

// Reads a page file from the source tree. relative begins with a slash. A file that cannot be
// opened fails the test and yields an empty string.
std::string read_source_file(const std::string& relative) {
    // The fixtures folder sits two levels below the source root.
    std::ifstream in(std::string(ORVYNE_FIXTURES_DIR) + "/../../installer/page" + relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageFiles, ServesEachPageFileUnchanged) {
    struct Case {
        const char* path;
        const char* media_type;
    };
    for (const Case& c : {Case{"/index.html", "text/html"}, Case{"/wizard.js", "text/javascript"},
                          Case{"/images/wordmark.png", "image/png"}}) {
        SCOPED_TRACE(c.path);
        // Each file is found by its absolute path, matches the source file byte for byte and gets
        // its media type from its extension.
        const PageFile* file = find_page_file(c.path);
        ASSERT_NE(file, nullptr);
        const std::string expected = read_source_file(c.path);
        // An empty expected file would mean the source was not found, which would make the byte
        // comparison meaningless.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(file->bytes.size(), expected.size());
        EXPECT_TRUE(file->bytes == expected) << "embedded bytes differ from the file";
        EXPECT_EQ(media_type_for(file->path), c.media_type);
    }
}

TEST(PageFiles, TableHoldsOnlyThePageFolder) {
    // Every embedded path starts with a slash, and no segment starts with a dot, so hidden files
    // and dot folders never enter the table.
    for (const PageFile& f : page_files()) {
        EXPECT_EQ(f.path.front(), '/') << f.path;
        EXPECT_EQ(f.path.find("/."), std::string_view::npos) << "hidden file embedded: " << f.path;
    }
}

TEST(PageFiles, UnknownPathsAreNotFound) {
    // Lookup is exact. It does no case folding, ignores no trailing slash or query string,
    // resolves no dot segments, and treats a folder as no file.
    for (const char* path : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/images", "/images/",
                             "/../index.html", "/images/../wizard.js", "/missing.js", "/index.html?x=1"}) {
        EXPECT_EQ(find_page_file(path), nullptr) << path;
    }
}

TEST(PageFiles, MediaTypeByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Extensions match regardless of case and only in the last path segment, so "/dir.png/a" has
    // none. A missing or unknown extension gives application/octet-stream.
    for (const Case& c : {Case{"/a.html", "text/html"}, Case{"/a.HTML", "text/html"}, Case{"/a.css", "text/css"},
                          Case{"/a.js", "text/javascript"}, Case{"/x/a.png", "image/png"},
                          Case{"/a.svg", "image/svg+xml"}, Case{"/a.json", "application/json"},
                          Case{"/a", "application/octet-stream"}, Case{"/dir.png/a", "application/octet-stream"},
                          Case{"/a.bin", "application/octet-stream"}}) {
        EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
    }
}

TEST(AppContext, DescribesTheOneWizardWindow) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->window.label, "main");
    EXPECT_EQ(ctx->window.title, "Orvyne AI Bridge Setup");
    EXPECT_EQ(ctx->window.width, 700);
    EXPECT_EQ(ctx->window.height, 520);
    EXPECT_FALSE(ctx->window.resizable);
    EXPECT_EQ(ctx->identifier, "pro.orvyne.installer");
    EXPECT_EQ(ctx->version, "1.2.0");
    // The icon is 16 by 16 pixels at four bytes each, 1024 bytes in all.
    EXPECT_EQ(ctx->window_icon.size(), 16u * 16u * 4u);
    // The start page is one the table serves.
    const std::string prefix = ctx->scheme + "://app";
    ASSERT_EQ(ctx->start_uri.rfind(prefix, 0), 0u);
    EXPECT_NE(find_page_file(ctx->start_uri.substr(prefix.size())), nullptr);
}

TEST(AppContext, BridgeScriptCarriesOnlyTheSetUrls) {
    // The two URLs are embedded as a JSON object, and the handler is reached through the channel
    // name given. The ampersands and single quotes in the docs URL stay as they are.
    const std::string both = make_bridge_script("ch", "https://t.example/terms", "https://d.example/docs?a=1&b='2'");
    EXPECT_NE(both.find(R"({"termsUrl":"https://t.example/terms","docsUrl":"https://d.example/docs?a=1&b='2'"})"),
              std::string::npos)
        << both;
    EXPECT_NE(both.find(R"(handlers["ch"])"), std::string::npos);
    EXPECT_NE(both.find("'__ORVYNE__'"), std::string::npos);

    const std::string none = make_bridge_script("ch", "", "");
    // With both URLs empty, the object has no members at all.
    EXPECT_NE(none.find("Object.freeze({})"), std::string::npos) << none;

    // A quote or a line break in a setting cannot end the literal early.
    const std::string odd = make_bridge_script("ch", "https://x/\"\n</script>", "");
    // The quote and the line break come out as JSON escapes inside the string literal, while the
    // closing script tag is kept as plain text.
    EXPECT_NE(odd.find(R"("https://x/\"\n</script>")"), std::string::npos) << odd;
}

}  // namespace
}  // namespace orvyne::installer
