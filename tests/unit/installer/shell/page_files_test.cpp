// The page files built into the setup program and the context the window is
// made from.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "installer/shell/app_context.h"
#include "installer/shell/page_files.h"

namespace orvyne::installer {
namespace {

// Reads the whole file as raw bytes from the page folder beside the fixtures. Binary mode keeps
// line endings as they are, so the comparison with the embedded copy is byte for byte. A file that
// cannot be opened yields an empty string, which the caller's non-empty check also flags.
std::string read_source_file(const std::string& relative) {
    // The fixtures folder sits two levels below the source root.
    std::ifstream in(std::string(ORVYNE_FIXTURES_DIR) + "/../../installer/page" + relative, std::ios::binary);
    // A non-fatal check is used because gtest's fatal assertions can only appear in functions that
    // return void.
    EXPECT_TRUE(in.good()) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Covers one page, one script and one binary image, so a table that altered bytes or mislabelled a
// type fails for at least one kind of content.
TEST(PageFiles, ServesEachPageFileUnchanged) {
    struct Case {
        const char* path;
        const char* media_type;
    };
    for (const Case& c : {Case{"/index.html", "text/html"}, Case{"/wizard.js", "text/javascript"},
                          Case{"/images/wordmark.png", "image/png"}}) {
        SCOPED_TRACE(c.path);
        const PageFile* file = find_page_file(c.path);
        ASSERT_NE(file, nullptr);
        const std::string expected = read_source_file(c.path);
        EXPECT_FALSE(expected.empty());
        // Sizes are compared first to give a readable mismatch. The full comparison below is a
        // plain boolean check, so a failure does not print every binary byte.
        EXPECT_EQ(file->bytes.size(), expected.size());
        EXPECT_TRUE(file->bytes == expected) << "embedded bytes differ from the file";
        // The type is taken from the table entry's own path, so table paths must keep their
        // extensions.
        EXPECT_EQ(media_type_for(file->path), c.media_type);
    }
}

// Every path must be absolute within the page folder. A "/." anywhere rejects dot-named files and
// folders at any depth, including ".." segments.
TEST(PageFiles, TableHoldsOnlyThePageFolder) {
    for (const PageFile& f : page_files()) {
        EXPECT_EQ(f.path.front(), '/') << f.path;
        EXPECT_EQ(f.path.find("/."), std::string_view::npos) << "hidden file embedded: " << f.path;
    }
}

// Lookup is an exact, case-sensitive match on the stored path. "/" does not fall back to an index
// page, folders are not entries, dot segments are not resolved and a query is not stripped.
// Turning a URI into a path is page_path_of's job.
TEST(PageFiles, UnknownPathsAreNotFound) {
    for (const char* path : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/images", "/images/",
                             "/../index.html", "/images/../wizard.js", "/missing.js", "/index.html?x=1"}) {
        EXPECT_EQ(find_page_file(path), nullptr) << path;
    }
}

// The extension is matched without regard to case, and only within the last segment, so
// "/dir.png/a" has none. No extension or an unknown one gives application/octet-stream.
TEST(PageFiles, MediaTypeByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    for (const Case& c : {Case{"/a.html", "text/html"}, Case{"/a.HTML", "text/html"}, Case{"/a.css", "text/css"},
                          Case{"/a.js", "text/javascript"}, Case{"/x/a.png", "image/png"},
                          Case{"/a.svg", "image/svg+xml"}, Case{"/a.json", "application/json"},
                          Case{"/a", "application/octet-stream"}, Case{"/dir.png/a", "application/octet-stream"},
                          Case{"/a.bin", "application/octet-stream"}}) {
        EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
    }
}

// A path comes back only when the URI starts with exactly the origin and the next character is
// "/", "?", "#" or the end. Query and fragment are dropped, and an empty path becomes "/", so
// "...localhost?x=1" gives "/". A longer host, a port, user info, another scheme or an empty URI
// give no path.
TEST(PageFiles, PathsOnlyUnderTheOrigin) {
    struct Case {
        const char* uri;
        std::optional<std::string_view> path;
    };
    const std::string_view origin = "http://orvyne.localhost";
    for (const Case& c : {
             Case{"http://orvyne.localhost/index.html", "/index.html"},
             Case{"http://orvyne.localhost/images/wordmark.png?v=1#x", "/images/wordmark.png"},
             Case{"http://orvyne.localhost", "/"},
             Case{"http://orvyne.localhost/", "/"},
             Case{"http://orvyne.localhost?x=1", "/"},
             Case{"http://orvyne.localhost.example.com/index.html", std::nullopt},
             Case{"http://orvyne.localhost:8080/index.html", std::nullopt},
             Case{"http://orvyne.localhost@example.com/", std::nullopt},
             Case{"https://orvyne.localhost/index.html", std::nullopt},
             Case{"file:///C:/index.html", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(page_path_of(c.uri, origin), c.path) << c.uri;
    }
}

// The window settings are the same for either backend. Only the origin and the bridge script's
// post expression come from the ShellBackend passed in.
TEST(AppContext, DescribesTheOneWizardWindow) {
    // Both web views: the origin is theirs, everything else is shared.
    for (const char* origin : {"orvyne://app", "http://orvyne.localhost"}) {
        SCOPED_TRACE(origin);
        auto ctx = build_app_context(ShellBackend{origin, "null"});
        ASSERT_TRUE(ctx) << ctx.error();
        EXPECT_EQ(ctx->window.label, "main");
        EXPECT_EQ(ctx->window.title, "Orvyne AI Bridge Setup");
        EXPECT_EQ(ctx->window.width, 700);
        EXPECT_EQ(ctx->window.height, 520);
        EXPECT_FALSE(ctx->window.resizable);
        EXPECT_EQ(ctx->identifier, "pro.orvyne.installer");
        EXPECT_EQ(ctx->version, "1.2.0");
        // 16 × 16 × 4 = 1024 bytes: a 16-pixel square icon with four bytes per pixel.
        EXPECT_EQ(ctx->window_icon.size(), 16u * 16u * 4u);
        EXPECT_EQ(ctx->origin, origin);
        // The start page is one the table serves.
        const std::string prefix = std::string(origin);
        // rfind starting at position 0 can only match there, so this is a starts-with test.
        ASSERT_EQ(ctx->start_uri.rfind(prefix, 0), 0u);
        // What follows the origin must be an exact table key, so the start URI carries no query or
        // fragment.
        EXPECT_NE(find_page_file(ctx->start_uri.substr(prefix.size())), nullptr);
        EXPECT_NE(ctx->bridge_script.find("var post = null;"), std::string::npos);
    }
}

// Settings are written as one JSON object literal. An empty setting is left out of the object
// entirely. Single quotes in a value pass through unchanged because the JSON strings are
// double-quoted.
TEST(AppContext, BridgeScriptCarriesOnlyTheSetUrls) {
    const std::string both = make_bridge_script("null", "https://t.example/terms", "https://d.example/docs?a=1&b='2'");
    EXPECT_NE(both.find(R"({"termsUrl":"https://t.example/terms","docsUrl":"https://d.example/docs?a=1&b='2'"})"),
              std::string::npos)
        << both;
    EXPECT_NE(both.find("'__ORVYNE__'"), std::string::npos);

    const std::string none = make_bridge_script("null", "", "");
    EXPECT_NE(none.find("Object.freeze({})"), std::string::npos) << none;

    // A quote or a line break in a setting cannot end the literal early.
    const std::string odd = make_bridge_script("null", "https://x/\"\n</script>", "");
    // The quote and the line break are escaped inside the JSON string. This check does not require
    // "</script>" to be altered.
    EXPECT_NE(odd.find(R"("https://x/\"\n</script>")"), std::string::npos) << odd;

    // A setting that looks like the post placeholder stays text.
    const std::string placeholder = make_bridge_script("make()", "https://x/@POST@", "");
    // The post expression is inserted into the script text but not into the settings, so "@POST@"
    // inside a URL stays literal.
    EXPECT_NE(placeholder.find(R"("https://x/@POST@")"), std::string::npos) << placeholder;
    EXPECT_NE(placeholder.find("var post = make();"), std::string::npos) << placeholder;
}

TEST(AppContext, PostExpressionsNameTheirChannel) {
    struct Case {
        std::string expression;
        std::vector<std::string> parts;
    };
    for (const Case& c : {
             // The WebKit form looks up the named message handler, posts to it and parses the
             // reply text.
             Case{webkit_post_expression("ch"), {R"(handlers["ch"])", "postMessage", "parse(reply)"}},
             // A quote in a channel name cannot end the literal.
             Case{webkit_post_expression("a\"b"), {R"(handlers["a\"b"])"}},
             Case{webview2_post_expression(),
                  {"window.chrome.webview", "postMessage", "addEventListener('message'", "{ id: id, call: text }"}},
         }) {
        // Each listed fragment must appear somewhere in the expression; their order is not
        // checked.
        for (const std::string& part : c.parts) {
            EXPECT_NE(c.expression.find(part), std::string::npos) << part << " in " << c.expression;
        }
        // Each is an expression, so the bridge can assign it.
        EXPECT_EQ(c.expression.rfind("(function () {", 0), 0u);
        // Ending in "})()" after the opening function makes each an immediately invoked function,
        // so it evaluates to the value assigned to post.
        EXPECT_EQ(c.expression.substr(c.expression.size() - 4), "})()");
    }
}

}  // namespace
}  // namespace orvyne::installer
