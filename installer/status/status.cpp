/*
 * Builds the installer's status report as an ordered list of StatusLines, each with a check name,
 * a level, text, an optional fix and JSON facts. check_status inspects the client configuration
 * files first, because the ids of configured clients go into the reinstall fix that the other
 * lines offer. It then checks the deployed service against the embedded image, the manifest beside
 * it, and each browser's registration followed to the manifest it names. After those come a line
 * when no registration reaches the service, the endpoint probe, unknown ids and the client lines.
 * status_text, status_json and status_exit_code render one finished list, and run_status chains
 * them.
 */
#include "installer/status/status.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/service_port.h"
#include "installer/discovery/browsers.h"
#include "installer/discovery/client_info.h"
#include "installer/discovery/detection.h"
#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"
#include "installer/install/native_host.h"

namespace orvyne::installer {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Level = StatusLevel;

// Text-mode prefixes for ok, warning and error lines, each a symbol followed by two spaces.
constexpr std::string_view kOk = "\u2713  ";
constexpr std::string_view kWarning = "\u26A0  ";
constexpr std::string_view kError = "\u2717  ";

// An empty fix means the rendered line carries no parenthesised fix and the JSON has no "fix"
// member.
StatusLine line(std::string check, Level level, std::string text, std::string fix = {}) {
    StatusLine l;
    l.check = std::move(check);
    l.level = level;
    l.text = std::move(text);
    l.fix = std::move(fix);
    return l;
}

bool same_path(const Platform& p, std::string_view a, std::string_view b) {
    // Windows file names ignore case; the installer writes the path exactly,
    // but APPDATA may be spelt differently from one run to the next.
    return p.os_kind() == OsKind::windows ? ascii_iequals(a, b) : a == b;
}

// The level word used in JSON output. The return after the switch covers values outside the enum.
const char* level_name(Level level) {
    switch (level) {
    case Level::ok:
        return "ok";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    }
    return "ok";
}

// Cuts after the last slash or backslash on any platform, so "C:\a\b.json" and "/a/b.json" both
// give "b.json". A path with no separator comes back whole.
std::string base_name(const std::string& path) {
    auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---- the manifest a browser reads --------------------------------------

struct ManifestFinding {
    // missing, unreadable and unparsable end the inspection early. wrong gathers every problem and
    // oddity into one text.
    enum class State { fine, missing, unreadable, unparsable, wrong };
    State state = State::fine;
    std::string problem;       // not fine: in words
    std::string service_path;  // its "path" member, when it has one
    // A browser can start the service through it: every problem found is
    // one of form (an origin the installer never writes, other bytes).
    bool usable = true;
};

// Checks in order: the file exists, can be read, and parses as a JSON object. Then the content is
// sorted into problems, which stop a browser from starting the service, and oddities, which only
// differ from what the installer writes. usable depends on problems alone.
ManifestFinding inspect_manifest(Platform& p, const std::string& path, const std::string& exe,
                                 const std::string& dev_id) {
    using State = ManifestFinding::State;
    ManifestFinding f;
    auto meta = p.metadata(path);
    if (!meta) {
        f.state = State::missing;
        f.usable = false;
        f.problem = "is missing";
        return f;
    }
    auto bytes = p.read_file(path);
    if (!bytes) {
        f.state = State::unreadable;
        f.usable = false;
        f.problem = "could not be read: " + bytes.error();
        return f;
    }
    auto doc = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
        f.state = State::unparsable;
        f.usable = false;
        f.problem = doc.is_discarded() ? "is not valid JSON" : "is not a JSON object";
        return f;
    }
    // What stops the browser from starting the service, then what only
    // differs from what the installer writes.
    std::vector<std::string> problems;
    std::vector<std::string> oddities;
    auto path_member = doc.find("path");
    // Only a string "path" is taken. A missing or non-string one leaves service_path empty and
    // counts as "names no service".
    if (path_member != doc.end() && path_member->is_string()) f.service_path = path_member->get<std::string>();
    if (f.service_path.empty())
        problems.push_back("names no service");
    else if (!same_path(p, f.service_path, exe))
        problems.push_back("names " + f.service_path + ", not the deployed service");
    if (auto name = doc.find("name"); name == doc.end() || *name != kNativeHostName)
        problems.push_back(std::string("is not named ") + kNativeHostName);
    // A non-string "name" or "type" never equals the expected text, so it is reported as a
    // problem.
    if (auto type = doc.find("type"); type == doc.end() || *type != "stdio") problems.push_back("is not of type stdio");

    auto origins = doc.find("allowed_origins");
    if (origins == doc.end() || !origins->is_array()) {
        problems.push_back("allows no extension");
    } else {
        auto allows = [&](const std::string& origin) {
            // Compares JSON values, so an element that is not a string never matches an origin.
            return std::find(origins->begin(), origins->end(), json(origin)) != origins->end();
        };
        if (!allows(extension_origin(kPublishedExtensionId))) problems.push_back("does not allow the Orvyne extension");
        // The development origin is required only when ORVYNE_DEV_EXT_ID held a valid extension
        // id.
        if (is_valid_extension_id(dev_id) && !allows(extension_origin(dev_id)))
            problems.push_back("does not allow the development extension " + dev_id + " (ORVYNE_DEV_EXT_ID)");
        // Malformed or non-string origins are oddities, not problems, so the manifest stays
        // usable.
        for (const auto& o : *origins)
            if (!o.is_string() || !is_well_formed_origin(o.get_ref<const std::string&>()))
                oddities.push_back("allows " + dump_text(o) + ", which orvyne-setup never writes");
    }
    // The byte comparison runs only when nothing else was found, so "differs from what
    // orvyne-setup writes" never appears next to another finding.
    if (problems.empty() && oddities.empty() && *bytes != native_host_manifest(exe, dev_id, *bytes))
        oddities.push_back("differs from what orvyne-setup writes");
    f.usable = problems.empty();
    // Problems come first in the text: two of them read as "names no service; is not of type
    // stdio".
    problems.insert(problems.end(), oddities.begin(), oddities.end());
    if (!problems.empty()) {
        f.state = State::wrong;
        for (const auto& pr : problems) f.problem += (f.problem.empty() ? "" : "; ") + pr;
    }
    return f;
}

// The word for the manifest state in the JSON facts. wrong is shown as "different".
const char* manifest_state_name(ManifestFinding::State s) {
    using State = ManifestFinding::State;
    switch (s) {
    case State::fine:
        return "current";
    case State::missing:
        return "missing";
    case State::unreadable:
        return "unreadable";
    case State::unparsable:
        return "unparsable";
    case State::wrong:
        return "different";
    }
    return "current";
}

// ---- clients -------------------------------------------------------------

const char* entry_state_name(EntryState s) {
    // The word for a client file's state in the JSON facts, with "absent" for values outside the
    // enum.
    switch (s) {
    case EntryState::current:
        return "current";
    case EntryState::different:
        return "different";
    case EntryState::absent:
        return "absent";
    case EntryState::unreadable:
        return "unreadable";
    case EntryState::unparsable:
        return "unparsable";
    }
    return "absent";
}

// The reader's reason without the path in front and the writer's
// "left unchanged" behind it.
std::string reason_of(const std::string& failure, const std::string& path) {
    std::string text = failure;
    // The path is stripped only when a space follows it. "/x/a.json could not be read: denied;
    // left unchanged" with path "/x/a.json" becomes "could not be read: denied".
    if (text.starts_with(path + " ")) text.erase(0, path.size() + 1);
    constexpr std::string_view kTail = "; left unchanged";
    if (text.ends_with(kTail)) text.erase(text.size() - kTail.size());
    return text;
}

// A value as it reads in a file, cut short when long.
std::string shown(const json& value) {
    std::string text = dump_text(value);
    // Longer text becomes its first 77 characters plus "...", exactly 80 in all.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// The inspection's "holds {found} instead of {wanted}" in words, member by
// member; its own words when the two are not both JSON (a TOML table).
std::string difference_in_words(const std::string& detail) {
    constexpr std::string_view kHolds = "holds ";
    constexpr std::string_view kInstead = " instead of ";
    auto cut = detail.find(kInstead);
    // Needs a "holds " prefix and the first " instead of ". Any other wording is returned as it
    // stands.
    if (!detail.starts_with(kHolds) || cut == std::string::npos) return detail;
    auto found = json::parse(detail.substr(kHolds.size(), cut - kHolds.size()), nullptr, false);
    auto wanted = json::parse(detail.substr(cut + kInstead.size()), nullptr, false);
    // found may be any JSON, since entry_difference reports a non-object itself, but wanted must
    // be an object.
    if (found.is_discarded() || wanted.is_discarded() || !wanted.is_object()) return detail;
    auto words = entry_difference(found, wanted);
    // Empty words mean entry_difference found no difference, so the raw detail is kept.
    return words.empty() ? detail : words;
}

// client points into the catalogue and does not own it. files holds the inspected states, minus
// quiet files that are absent.
struct ClientFinding {
    const CatalogueEntry* client = nullptr;
    bool detected = false;
    std::vector<FileEntryState> files;
    // Files that show only while they hold something of ours: a retired one
    // (install only cleans it) and one of an edition of the client that is
    // not installed.
    std::vector<std::string> quiet;
    bool is_quiet(const FileEntryState& f) const {
        return std::find(quiet.begin(), quiet.end(), f.path) != quiet.end();
    }
    // Only non-quiet files holding a current or different entry count. A quiet file that still
    // holds an entry is shown but does not make the client configured.
    bool configured() const {
        return std::any_of(files.begin(), files.end(), [&](const auto& f) {
            return !is_quiet(f) && (f.state == EntryState::current || f.state == EntryState::different);
        });
    }
};

// ids may be a comma-separated list, as check_status builds it.
std::string install_fix(std::string_view ids) { return "run orvyne-setup --install " + std::string(ids); }

// The client lines: one when every file says the same, else one per file.
void client_lines(const ClientFinding& c, std::vector<StatusLine>& out) {
    using State = EntryState;
    const std::string name(c.client->display_name);
    const std::string id(c.client->id);
    const bool configured = c.configured();

    auto file_line = [&](const FileEntryState& f, const std::string& who) {
        StatusLine l = line("client", Level::ok, who + ": ");
        switch (f.state) {
        case State::current:
            l.text += "entry present and current in " + f.path;
            break;
        case State::different:
            l.level = Level::warning;
            l.text += difference_in_words(f.detail) + " in " + f.path;
            l.fix = install_fix(id);
            break;
        case State::absent:
            // An absent entry warns only when another file of the client has one. Otherwise it is
            // informational, worded by whether the client was detected.
            if (configured) {
                l.level = Level::warning;
                l.text += "no entry in " + f.path + ", while another of its files has one";
                l.fix = install_fix(id);
            } else if (c.detected) {
                l.text += "installed, not configured for Orvyne";
            } else {
                l.text += "not installed";
            }
            break;
        case State::unreadable:
            l.level = Level::warning;
            l.text += f.path + " " + reason_of(f.detail, f.path);
            // Unreadable files get no install fix, because the fix text says orvyne-setup leaves
            // them as they are.
            l.fix = "check the file and its permissions; orvyne-setup leaves it as it is";
            break;
        case State::unparsable:
            l.level = Level::warning;
            l.text += f.path + " " + reason_of(f.detail, f.path);
            l.fix = "correct or move the file, then " + install_fix(id);
            break;
        }
        l.facts["id"] = id;
        l.facts["detected"] = c.detected;
        return l;
    };
    // A different entry keeps both the words and the raw detail. Other states carry a reason only
    // when there is a detail.
    auto file_facts = [](const FileEntryState& f) {
        ordered_json j{{"path", f.path}, {"state", entry_state_name(f.state)}};
        if (f.state == EntryState::different) {
            j["difference"] = difference_in_words(f.detail);
            j["detail"] = f.detail;
        } else if (!f.detail.empty()) {
            j["reason"] = reason_of(f.detail, f.path);
        }
        return j;
    };

    // Files match when their states match, their details match for different entries, and their
    // reasons match once each file's own path is stripped. Two files failing with the same message
    // therefore share one line.
    auto same = [&](const FileEntryState& a, const FileEntryState& b) {
        return a.state == b.state && (a.state != EntryState::different || a.detail == b.detail) &&
               reason_of(a.detail, a.path) == reason_of(b.detail, b.path);
    };
    // No inspected files, for example because the inspection failed, gives one ok line with an
    // empty files array.
    if (c.files.empty()) {
        StatusLine l = line("client", Level::ok,
                            name + (c.detected ? ": installed, not configured for Orvyne" : ": not installed"));
        l.facts["id"] = id;
        l.facts["detected"] = c.detected;
        l.facts["files"] = ordered_json::array();
        out.push_back(std::move(l));
        return;
    }
    bool uniform = std::all_of(c.files.begin(), c.files.end(), [&](const auto& f) { return same(f, c.files.front()); });
    if (uniform) {
        // The line's text comes from the first file, while the facts list every file. All current
        // files are summed up as "all N files".
        StatusLine l = file_line(c.files.front(), name);
        if (c.files.size() > 1 && c.files.front().state == EntryState::current)
            l.text = name + ": entry present and current in all " + std::to_string(c.files.size()) + " files";
        ordered_json files = ordered_json::array();
        for (const auto& f : c.files) files.push_back(file_facts(f));
        l.facts["files"] = std::move(files);
        out.push_back(std::move(l));
        return;
    }
    for (const auto& f : c.files) {
        // The file's name tells the lines apart, unless another has it too
        // (the full path in the text still does).
        const auto named = std::count_if(c.files.begin(), c.files.end(),
                                         [&](const auto& o) { return base_name(o.path) == base_name(f.path); });
        // The count includes f itself, so 1 means its name is unique. Two settings.json files in
        // different folders give 2, and both lines are labelled with the client name alone.
        StatusLine l = file_line(f, named == 1 ? name + " (" + base_name(f.path) + ")" : name);
        l.facts["files"] = ordered_json::array({file_facts(f)});
        out.push_back(std::move(l));
    }
}

// ---- endpoint ------------------------------------------------------------

std::string process_words(const std::optional<ProcessInfo>& proc) {
    // No process gives empty words, and a process without a pid is one this user cannot see.
    if (!proc) return {};
    if (!proc->pid) return "its process is not visible to this user";
    std::string s = "pid " + std::to_string(*proc->pid);
    if (!proc->name.empty()) s += ", " + proc->name;
    return s;
}

// null when no owner is known. The pid member is null when the pid is not visible.
ordered_json process_facts(const std::optional<ProcessInfo>& proc) {
    if (!proc) return nullptr;
    return ordered_json{{"pid", proc->pid ? ordered_json(*proc->pid) : ordered_json(nullptr)}, {"name", proc->name}};
}

StatusLine endpoint_line(Platform& p, const StatusOptions& options) {
    const unsigned short port = configured_port(p);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // options.probe replaces the real probe when set. The owner is looked up only when something
    // accepted the connection.
    HealthAnswer answer = options.probe ? options.probe(port) : probe_health(port);
    std::optional<ProcessInfo> owner;
    if (answer.kind != HealthAnswer::Kind::not_listening) {
        if (auto found = p.listening_process(port)) owner = *found;
    }
    StatusLine l = line("endpoint", Level::ok, {});
    l.facts["port"] = port;
    using Kind = HealthAnswer::Kind;
    // Nothing listening is a warning, since the fix says the browser starts the service. An answer
    // that is not the service's, or no answer, means another program holds the port, which is an
    // error.
    switch (answer.kind) {
    case Kind::not_listening:
        l.level = Level::warning;
        l.text = "Service not running: nothing listens on " + where;
        l.fix = "open a browser with the Orvyne extension; it starts the service";
        l.facts["state"] = "not_listening";
        return l;
    case Kind::no_answer:
    case Kind::foreign: {
        l.level = Level::error;
        std::string about = process_words(owner);
        // An owner with pid 4242 named node that answered with a 404 gives "pid 4242, node,
        // answers HTTP 404".
        about += (about.empty() ? "" : ", ") +
                 (answer.kind == Kind::foreign ? "answers " + answer.detail : "does not answer: " + answer.detail);
        l.text =
            "Port " + std::to_string(port) + " is held by another program (" + about + "): the service cannot listen";
        l.fix = "end that program, then restart the browser";
        l.facts["state"] = answer.kind == Kind::foreign ? "foreign" : "no_answer";
        l.facts["answer"] = answer.detail;
        l.facts["process"] = process_facts(owner);
        return l;
    }
    case Kind::ours:
        break;
    }
    // Two browsers reporting 5000 and 300 ms read "Chrome, updated 5 s ago; Edge, updated just
    // now".
    std::string browsers;
    ordered_json list = ordered_json::array();
    for (const auto& b : answer.browsers) {
        browsers += (browsers.empty() ? "" : "; ") + b.brand + ", updated " + age_in_words(b.data_age_ms);
        list.push_back({{"browserBrand", b.brand}, {"browserId", b.id}, {"dataAge", b.data_age_ms}});
    }
    std::string running = "Service running on " + where;
    if (owner && owner->pid) running += " (pid " + std::to_string(*owner->pid) + ")";
    l.facts["state"] = "ours";
    l.facts["extensionConnected"] = answer.extension_connected;
    l.facts["browsers"] = std::move(list);
    l.facts["process"] = process_facts(owner);
    // Not connected is a warning, and so is connected with no browser data. Only connected with
    // data is ok.
    if (!answer.extension_connected) {
        l.level = Level::warning;
        l.text = running + ", but the extension is not connected; " +
                 (browsers.empty() ? std::string("it has no data") : "last data: " + browsers);
        l.fix = "open the browser with the Orvyne extension; without it the service stops within 30 s";
    } else if (answer.browsers.empty()) {
        l.level = Level::warning;
        l.text = running + ", extension connected, but no browser has sent its tabs yet";
        l.fix = "wait a moment, or reload the Orvyne extension";
    } else {
        l.text = running + ", extension connected: " + browsers;
    }
    return l;
}

}  // namespace

std::string entry_difference(const json& found, const json& wanted) {
    if (!found.is_object()) return std::string("the entry is a JSON ") + found.type_name() + ", not an object";
    std::string parts;
    auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    for (const auto& [key, value] : wanted.items()) {
        auto it = found.find(key);
        if (it == found.end()) {
            add("no \"" + key + "\"");
        } else if (*it != value) {
            if ((key == "url" || key == "serverUrl" || key == "httpUrl") && it->is_string())
                add((key == "url" ? std::string("entry") : "\"" + key + "\"") + " points to " + it->get<std::string>());
            else if (key == "command" && it->is_string())
                add("entry starts " + it->get<std::string>());
            else if (value.is_object() && it->is_object())
                add("\"" + key + "\": " + entry_difference(*it, value));
            else
                add("\"" + key + "\" is " + shown(*it) + ", not " + shown(value));
        }
    }
    // Extra keys are reported only when every wanted key matches. When found also has no extra
    // keys, the result is empty.
    if (!parts.empty()) return parts;
    std::string extra;
    for (const auto& [key, value] : found.items())
        if (!wanted.contains(key)) extra += (extra.empty() ? "\"" : ", \"") + key + "\"";
    return extra.empty() ? extra : "also holds " + extra + ", which orvyne-setup does not write";
}

// 900 ms gives "just now", 90000 ms gives "1 min ago", 47 h is still counted in hours, and 48 h
// gives "2 days ago". Negative ages also read "just now".
std::string age_in_words(std::int64_t ms) {
    if (ms < 1000) return "just now";
    const std::int64_t s = ms / 1000;
    if (s < 60) return std::to_string(s) + " s ago";
    if (s < 3600) return std::to_string(s / 60) + " min ago";
    if (s < 48 * 3600) return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86400) + " days ago";
}

// Fails only when the home, roaming or service folder cannot be found. Every later problem becomes
// a line instead.
Result<std::vector<StatusLine>> check_status(Platform& p, const StatusOptions& options) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());
    auto folder = service_folder(p);
    if (!folder) return fail(folder.error());
    const char sep = p.separator();
    const std::string exe = join_path(*folder, service_executable_name(p), sep);
    const std::string manifest = join_path(*folder, kNativeHostManifestFile, sep);
    std::string dev_id;
    if (auto v = p.env("ORVYNE_DEV_EXT_ID"); v.state == EnvState::set) dev_id = v.value;

    // Clients first: the fix for the other lines names the ones configured.
    std::vector<StatusLine> unknown;
    std::vector<const CatalogueEntry*> chosen;
    // An unknown id becomes a warning that lists every catalogue id. A repeated id is inspected
    // and shown again.
    if (options.ids) {
        for (const auto& id : *options.ids) {
            if (const auto* c = find_client(id))
                chosen.push_back(c);
            else
                unknown.push_back(line(
                    "client", Level::warning, id + ": Unknown client id: " + id, "the ids are " + [] {
                        std::string all;
                        for (const auto& c : client_catalogue()) all += (all.empty() ? "" : ", ") + std::string(c.id);
                        return all;
                    }()));
        }
    } else {
        for (const auto& c : client_catalogue()) chosen.push_back(&c);
    }
    // When detection fails, every client counts as not detected.
    auto detected = detect_clients(p);
    std::vector<ClientFinding> clients;
    const ClientFolders folders = client_folders(p, *home, *roaming);
    std::string configured_ids;
    std::vector<const CatalogueEntry*> counted;
    for (const auto* c : chosen) {
        bool is_detected = false;
        if (detected)
            for (const auto& info : *detected)
                if (info.id == c->id) is_detected = info.detected;
        ClientFinding finding{c, is_detected, {}, {}};
        for (const auto& f : client_config_files(*c, folders)) {
            // A file is quiet when it is retired, or when its only_when location does not exist.
            if (f.file->retired || (f.file->only_when && !p.metadata(location_path(*f.file->only_when, folders))))
                finding.quiet.push_back(f.path);
        }
        if (auto files = inspect_client_config(p, c->id, *home, *roaming)) {
            for (auto& f : *files)
                if (!(finding.is_quiet(f) && f.state == EntryState::absent)) finding.files.push_back(std::move(f));
        }
        clients.push_back(std::move(finding));
        // counted keeps a repeated id out of configured_ids. Configured a and b give "run
        // orvyne-setup --install a,b".
        if (clients.back().configured() && std::find(counted.begin(), counted.end(), c) == counted.end()) {
            counted.push_back(c);
            configured_ids += (configured_ids.empty() ? "" : ",") + std::string(c->id);
        }
    }
    const std::string reinstall = configured_ids.empty() ? "run orvyne-setup" : install_fix(configured_ids);

    std::vector<StatusLine> out;

    // The service.
    {
        StatusLine l = line("service", Level::ok, {});
        l.facts["path"] = exe;
        l.facts["embeddedSize"] = options.service_image.size();
        auto meta = p.metadata(exe);
        // A missing file or a folder is an error. Other differences are warnings.
        if (!meta || meta->is_dir) {
            l.level = Level::error;
            l.text =
                meta ? "Service not deployed: " + exe + " is a folder" : "Service not deployed: " + exe + " is missing";
            l.fix = reinstall;
            l.facts["state"] = "missing";
        } else if (auto bytes = p.read_file(exe, std::max(kMaxReadBytes, options.service_image.size())); !bytes) {
            l.level = Level::warning;
            l.text = "Service at " + exe + " could not be read: " + bytes.error();
            l.fix = reinstall;
            l.facts["state"] = "unreadable";
        } else if (*bytes == options.service_image) {
            l.text = "Service deployed at " + exe + ", the same as this installer carries";
            l.facts["state"] = "current";
            l.facts["size"] = bytes->size();
        } else {
            l.level = Level::warning;
            l.text = "Service at " + exe + " differs from the one this installer carries (" +
                     std::to_string(bytes->size()) + " bytes deployed, " +
                     std::to_string(options.service_image.size()) + " bytes here)";
            l.fix = reinstall;
            l.facts["state"] = "different";
            l.facts["size"] = bytes->size();
        }
        out.push_back(std::move(l));
    }

    // The manifest beside it.
    {
        auto m = inspect_manifest(p, manifest, exe, dev_id);
        StatusLine l = line("manifest", Level::ok, "Native host manifest " + manifest + " names the deployed service");
        // Any state but fine warns, including a manifest with only oddities.
        if (m.state != ManifestFinding::State::fine) {
            l.level = Level::warning;
            l.text = "Native host manifest " + manifest + " " + m.problem;
            l.fix = reinstall;
        }
        l.facts["path"] = manifest;
        l.facts["state"] = manifest_state_name(m.state);
        if (!m.service_path.empty()) l.facts["servicePath"] = m.service_path;
        out.push_back(std::move(l));
    }

    // Each browser's registration, followed to the manifest it reads.
    bool reaches_service = false;
    if (auto places = browser_places(p)) {
        for (const auto& place : *places) {
            const std::string name(place.row->name);
            // A browser counts as installed when its profile folder exists.
            const bool installed = p.metadata(place.profile_folder).ok();
            StatusLine l = line("browser", Level::ok, {});
            l.facts["browser"] = name;
            l.facts["installed"] = installed;
            auto reg = p.native_host_registration(place.hosts, kNativeHostName);
            if (!reg) {
                l.level = Level::warning;
                l.text = name + ": the registration could not be read: " + reg.error();
                l.fix = reinstall;
                l.facts["state"] = "unreadable";
            } else if (!*reg) {
                l.facts["state"] = "not_registered";
                if (installed) {
                    l.level = Level::warning;
                    l.text = name + ": not registered";
                    l.fix = reinstall;
                } else {
                    l.text = name + ": not installed";
                }
            } else {
                // The registered manifest may not be the one in the service folder. usable
                // requires it to name the deployed executable.
                auto m = inspect_manifest(p, **reg, exe, dev_id);
                l.facts["manifest"] = **reg;
                if (m.usable) {
                    // Anything odd in the file is said on the manifest's line.
                    l.text = name + ": registered, " + **reg + " names the deployed service";
                    l.facts["state"] = "registered";
                    reaches_service = true;
                } else {
                    l.level = Level::warning;
                    l.text = name + ": registered, but " + **reg + " " + m.problem;
                    l.fix = reinstall;
                    l.facts["state"] = "broken";
                    l.facts["manifestState"] = manifest_state_name(m.state);
                }
            }
            out.push_back(std::move(l));
        }
    }
    // Also added when browser_places fails and there are no browser lines at all.
    if (!reaches_service)
        out.push_back(line("registration", Level::error,
                           "No browser's registration reaches the service: the extension cannot start it", reinstall));

    out.push_back(endpoint_line(p, options));

    // Unknown-id lines come before the client lines, after every system check.
    for (auto& l : unknown) out.push_back(std::move(l));
    for (const auto& c : clients) client_lines(c, out);
    return out;
}

int status_exit_code(const std::vector<StatusLine>& lines) {
    bool warned = false;
    for (const auto& l : lines) {
        // The first error decides at once. Lines at ok and warning give 3, and all ok gives 0.
        if (l.level == Level::error) return 1;
        warned = warned || l.level == Level::warning;
    }
    return warned ? 3 : 0;
}

std::string status_text(const std::vector<StatusLine>& lines) {
    std::string text;
    for (const auto& l : lines) {
        // A warning line with a fix reads as the prefix, the text and " (fix)".
        text += l.level == Level::ok ? kOk : l.level == Level::warning ? kWarning : kError;
        text += l.text;
        if (!l.fix.empty()) text += " (" + l.fix + ")";
        text += '\n';
    }
    return text;
}

ordered_json status_json(const std::vector<StatusLine>& lines) {
    ordered_json checks = ordered_json::array();
    for (const auto& l : lines) {
        ordered_json j{{"check", l.check}, {"level", level_name(l.level)}, {"text", l.text}};
        if (!l.fix.empty()) j["fix"] = l.fix;
        // Facts are merged after check, level, text and fix, so a fact with the same key replaces
        // that member.
        for (const auto& [k, v] : l.facts.items()) j[k] = v;
        checks.push_back(std::move(j));
    }
    return ordered_json{{"exitStatus", status_exit_code(lines)}, {"checks", std::move(checks)}};
}

Result<StatusOutput> run_status(Platform& p, const std::optional<std::vector<std::string>>& ids, bool as_json,
                                std::string_view service_image) {
    StatusOptions options;
    options.ids = ids;
    options.service_image = service_image;
    auto lines = check_status(p, options);
    if (!lines) return fail(lines.error());
    StatusOutput out;
    out.exit_code = status_exit_code(*lines);
    // options.probe is left empty here, so the real probe runs. JSON output ends with a newline,
    // as the text output does.
    out.text = as_json ? dump_text(status_json(*lines)) + "\n" : status_text(*lines);
    return out;
}

}  // namespace orvyne::installer
