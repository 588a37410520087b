// `orvyne-setup --status`: every link between the AI clients and the
// browser's tabs checked in one go, one line per check. Only looks: nothing
// on disk or in the registry is changed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "installer/status/health_probe.h"
#include "platform/platform.h"

namespace orvyne::installer {

enum class StatusLevel { ok, warning, error };

struct StatusLine {
    std::string check;  // "service", "manifest", "browser", "registration", "endpoint" or "client"
    StatusLevel level = StatusLevel::ok;
    std::string text;
    std::string fix;  // what to do about it; empty on a ✓ line
    // What was found, for --json: paths, states, sizes, process, browsers.
    nlohmann::ordered_json facts = nlohmann::ordered_json::object();
};

struct StatusOptions {
    // The clients to look at; nullopt: every client of the catalogue.
    std::optional<std::vector<std::string>> ids;
    // What --install would deploy, to compare the deployed service with.
    std::string_view service_image;
    // Asks the port for the service's status (a real GET /health by default).
    std::function<HealthAnswer(unsigned short port)> probe;
};

// In this order: the service, the manifest beside it, one line per browser
// of the browser table (and an ✗ line when none points at the service), the
// endpoint, then the clients (one line per client, or per file when the
// client's files disagree). Fails only with "could not determine home
// directory".
Result<std::vector<StatusLine>> check_status(Platform& p, const StatusOptions& options);

// 1 when a line is ✗ (the service is missing, no browser's registration
// reaches it, or another program holds the port), else 3 when one is ⚠,
// else 0.
int status_exit_code(const std::vector<StatusLine>& lines);

// Each line as "✓  text", or "⚠  text (fix)" / "✗  text (fix)", ending in LF.
std::string status_text(const std::vector<StatusLine>& lines);

// {"exitStatus": n, "checks": [{"check", "level", "text", "fix", facts...}]}
nlohmann::ordered_json status_json(const std::vector<StatusLine>& lines);

// The command as a whole: the text to print (the lines, or the JSON object on
// one line) and the exit status.
struct StatusOutput {
    std::string text;
    int exit_code = 0;
};
Result<StatusOutput> run_status(Platform& p, const std::optional<std::vector<std::string>>& ids, bool as_json,
                                std::string_view service_image);

// How an entry found in a file differs from the one orvyne-setup writes, in
// words: each member it lacks or holds otherwise ("entry points to
// http://localhost:37421/mcp", "\"disabled\" is true, not false"), else the
// members it holds besides; empty when the two are equal.
std::string entry_difference(const nlohmann::json& found, const nlohmann::json& wanted);

// A duration in words: "just now", "3 s ago", "5 min ago", "2 h ago", "4 days ago".
std::string age_in_words(std::int64_t milliseconds);

}  // namespace orvyne::installer
