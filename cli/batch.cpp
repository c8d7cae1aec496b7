// SPDX-License-Identifier: Apache-2.0
// ombrel-cli batch: one certificate per row of a table, made on every usable core. Each worker has its
// own certificate manager, which loads the signing file once and then makes its rows one after another,
// one key at a time: the cores are shared by the rows, so racing would only cost CPU time.
#include "cli/createoptions.h"
#include "cli/csv.h"
#include "cli/outputs.h"
#include "cli/password.h"
#include "cli/signalscope.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/prekeychecks.h"
#include "core/requestsettings.h"
#include "core/secret.h"

#include <certmgr.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Far above a table of a hundred thousand rows; stops a wrong path from reading a disk image.
constexpr std::uintmax_t kLargestTable = 64 * 1024 * 1024;

// create's options that belong to the whole run, not to a row.
const std::set<std::string> kRunOptions = {
    "signer", "signer-password-file", "signer-password", "password", "force", "help"};

// create's options that make something else than a certificate.
const std::set<std::string> kNoCertificateOptions = {"csr-out"};

// The run-wide settings that AddBatch's parser fills in; each row's own settings come from the
// table instead.
struct BatchOptions {
    std::string table;
    std::string signer;
    std::optional<std::string> signerPasswordFile;
    std::optional<std::string> passwordFile;
    // Zero means --jobs was not given, since the option's check only takes 1 to 256; Batch then
    // uses one worker per usable core.
    unsigned jobs = 0;
    bool allOrNothing = false;
    bool json = false;
    bool force = false;
};

// Waiting is only the initial value: every row a worker takes passes through Finish exactly once,
// so each row ends as Written, Failed or Stopped.
enum class RowState { Waiting, Written, Failed, Stopped };

// Everything a worker needs for one row, prepared on the main thread before any worker starts, so
// workers only read it apart from wiping its secrets.
struct RowWork {
    std::size_t line = 0;
    CertRequest request;
    std::string subject;
    // The settings applied to the component before the row's key is made, in this order; the first
    // one refused ends the row.
    std::vector<std::string> settings;
    std::string refusal;  // why the row cannot be made at all; empty when it can
};

// Indexed like the rows, and each entry is written only by the worker that took that row's index.
struct RowResult {
    RowState state = RowState::Waiting;
    std::string message;
    std::vector<std::string> warnings;
    // What the component says of the certificate written, for --json; empty when not asked or not known.
    std::string serial;
    std::string fingerprint;
    std::string notAfter;
};

// Set from a signal handler and read by every worker, both between rows and from inside key
// generation through the progress event.
std::atomic<bool> g_stop{false};

// Only stores to the atomic flag, which is all the handler needs to do; the workers act on it.
extern "C" void OnBatchInterrupt(int) {
    g_stop.store(true);
}

// One instance per worker thread, so the description buffer and the warnings pointer are never
// shared between threads.
class RowCertMgr : public CCertMgr {
public:
    // The description of a file (CERTMGR_EVENT_DESCRIPTION): the text, its length in entry 6.
    std::int32_t OnComponentEvent1(std::intptr_t* params) override {
        // The explicit length means the text need not end in a null byte, and each event replaces
        // what an earlier description left.
        m_description.assign(reinterpret_cast<const char*>(params[0]), static_cast<std::size_t>(params[6]));
        return 0;
    }
    // Answering 1 while g_stop is set makes the component abandon the key being made; MakeRows
    // then sees CERTMGR_CANCELLED and marks the row Stopped.
    std::int32_t OnComponentEvent3(std::intptr_t*) override { return g_stop.load() ? 1 : 0; }
    std::int32_t OnComponentEvent4(std::intptr_t* params) override {
        // A warning is kept only while a row is collecting, and only when the event actually
        // carries a text.
        if (m_warnings != nullptr && params != nullptr && params[0] != 0) {
            m_warnings->push_back(reinterpret_cast<const char*>(params[0]));
        }
        return 0;
    }
    // Stores the pointer as given: MakeRows points it at the current row's result and resets it to
    // null once that row is over, so no later event writes into a finished row.
    void CollectWarnings(std::vector<std::string>* warnings) { m_warnings = warnings; }

    // The serial number, SHA-256 fingerprint and end of validity of the certificate in `file`, as the
    // component reads them back; nothing is changed when the file cannot be described.
    void Describe(const std::string& file, const std::string& password, RowResult& result) {
        // Cleared first so that a failed call cannot leave the previous row's description to be
        // parsed.
        m_description.clear();
        if (DescribeFile(file, password) != 0) {
            return;
        }
        // With exceptions turned off, malformed text yields a discarded value, which is not an
        // object and therefore leaves the result untouched.
        const nlohmann::json document = nlohmann::json::parse(m_description, nullptr, false);
        if (!document.is_object() || !document.contains("certificates") ||
            !document["certificates"].is_array() || document["certificates"].empty()) {
            return;
        }
        const nlohmann::json& first = document["certificates"][0];
        // A missing or non-string entry gives an empty string, which the JSON output later prints
        // as null.
        const auto text = [&first](const char* name) {
            const auto it = first.find(name);
            return it != first.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        result.serial = text("serial");
        result.fingerprint = text("sha256Fingerprint");
        result.notAfter = text("notAfter");
    }

private:
    std::string m_description;
    std::vector<std::string>* m_warnings = nullptr;
};

// Counts the CPUs this process may run on, which can be fewer than the machine has; if the
// affinity query fails it falls back to hardware_concurrency, which may report 0, hence the floor
// of 1.
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

// For example, Plural(1, "row", "rows") gives "1 row" and Plural(3, "row", "rows") gives "3 rows".
std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The whole table file, bounded before it is read.
std::optional<std::string> ReadTable(const std::string& path, std::string& error) {
    std::error_code failure;
    // Checked before opening the file, so a path that is not a regular file, or a huge one, is
    // refused without reading any of it.
    const std::uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure) {
        error = "cannot read the table '" + path + "': " + failure.message();
        return std::nullopt;
    }
    if (size > kLargestTable) {
        error = "the table '" + path + "' is larger than 64 MiB";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the input stream failed without reaching end of file,
    // which is reported here.
    if (!in && !in.eof()) {
        error = "cannot read the table '" + path + "'";
        return std::nullopt;
    }
    return text.str();
}

// Refuses a header that names anything but create's per-row options, or lacks the output column.
std::string CheckHeader(const std::vector<std::string>& header) {
    // A throwaway parser declared exactly as create is, used only to look up which option names
    // exist.
    CLI::App probe;
    CreateOptions ignored;
    DeclareCreateOptions(probe, ignored);
    for (const std::string& name : header) {
        // The more specific refusals come first, so a column such as signer gets the hint to pass
        // --signer instead of the generic unknown-column message.
        if (kNoCertificateOptions.count(name) != 0) {
            return "the table has the column '" + name + "', but batch makes certificates only";
        }
        if (kRunOptions.count(name) != 0) {
            return "the column '" + name + "' is an option of the whole run, not of a row; give it as --" +
                   name;
        }
        if (probe.get_option_no_throw("--" + name) == nullptr) {
            return "the table has the column '" + name +
                   "', which is no option of create; columns are named as create's options are, without "
                   "the dashes";
        }
    }
    if (std::find(header.begin(), header.end(), "out") == header.end()) {
        return "the table has no column 'out' for the files to write";
    }
    return {};
}

// The command line of create that one row stands for. A flag's column says 1 or 0 (yes or no, or
// empty); the names of "san" are separated by spaces; an empty field leaves create's default.
std::optional<std::vector<std::string>> RowArguments(const std::vector<std::string>& header,
                                                     const std::vector<std::string>& fields, CLI::App& probe,
                                                     std::string& error) {
    // Relies on CheckHeader having accepted every header name and on each row having at least as
    // many fields as the header.
    std::vector<std::string> args;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        const std::string& value = fields[i];
        const CLI::Option* option = probe.get_option_no_throw("--" + name);
        // The lookup cannot yield null here because CheckHeader already refused unknown names; an
        // option that expects no value is a flag.
        if (option->get_expected_max() == 0) {  // a flag
            if (value == "1" || value == "yes") {
                args.push_back("--" + name);
            } else if (!value.empty() && value != "0" && value != "no") {
                error = "the column '" + name + "' takes 1 or 0, not '" + value + "'";
                return std::nullopt;
            }
            continue;
        }
        if (value.empty()) {
            continue;
        }
        if (name == "san") {
            std::istringstream names(value);
            for (std::string one; names >> one;) {
                args.push_back("--san");
                args.push_back(one);
            }
            continue;
        }
        args.push_back("--" + name);
        args.push_back(value);
    }
    return args;
}

// Parses one row into a ready request, or records in refusal why the row cannot be made; a refusal
// fails only that row, never the run.
RowWork BuildRow(const CsvTable& table, const CsvRow& row, const BatchOptions& batch,
                 const std::optional<std::string>& runPassword) {
    RowWork work;
    work.line = row.line;
    // A fresh parser and options for every row, so each row starts from create's defaults and
    // nothing carries over from the row before.
    CLI::App parser;
    CreateOptions options;
    DeclareCreateOptions(parser, options);
    std::string error;
    const auto args = RowArguments(table.header, row.fields, parser, error);
    if (!args) {
        work.refusal = error;
        return work;
    }
    try {
        // CLI11's vector form of parse consumes its arguments from the back, so the list is handed
        // over reversed.
        parser.parse(std::vector<std::string>(args->rbegin(), args->rend()));
    } catch (const CLI::ParseError& failure) {
        work.refusal = failure.what();
        return work;
    }
    CompleteRequest(options);
    CertRequest& request = options.request;
    // The run's signer always wins; a signer column is already refused by CheckHeader.
    request.signingFile = batch.signer;
    // Consent to replace an existing file is the run's --force for every file, as there is nobody
    // to ask row by row.
    const auto consent = [&batch](const std::string&) { return batch.force; };
    if (const std::optional<PreKeyRefusal> refusal = CheckBeforeKey(request, consent)) {
        work.refusal = refusal->check == PreKeyCheck::Consent ? ConsentRefusal(request) : refusal->message;
        return work;
    }
    if (options.password.file) {
        auto password = ReadPasswordFile(*options.password.file, error);
        if (!password) {
            work.refusal = error;
            return work;
        }
        request.password = *password;
        WipeString(*password);
    } else {
        // A row with an empty password-file field gets the run's password, or an empty one when no
        // --password-file was given.
        request.password = runPassword.value_or(std::string());
    }
    // The subject and the settings are computed here, once per row on the main thread, so the
    // workers only read them.
    BuildSubjectName(request, work.subject);
    work.settings = EverySettingFor(request);
    work.request = std::move(request);
    return work;
}

// The shared state of the workers: the next row to take, and what came of each.
struct Run {
    // The rows and results are owned by Batch and match one to one by index.
    std::vector<RowWork>& rows;
    std::vector<RowResult>& results;
    bool describe = false;  // read back what each written certificate is, for --json
    // The next index to hand out; fetch_add gives each index to exactly one worker.
    std::atomic<std::size_t> next{0};
    // Reaching rows.size() is what ends the main thread's polling loop, so every row taken must be
    // finished exactly once.
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
};

// done is incremented last, after the row's state, message and failure count are in place.
void Finish(Run& run, RowResult& result, RowState state, std::string message) {
    result.state = state;
    result.message = std::move(message);
    if (state != RowState::Written) {
        run.failed.fetch_add(1);
    }
    run.done.fetch_add(1);
}

// Describes the first file written that holds the certificate itself.
void DescribeWritten(RowCertMgr& certMgr, const CertRequest& request, RowResult& result) {
    // The .pfx is read with the row's own password, while the separate certificate and chain files
    // are read with none.
    if (!request.outputFile.empty()) {
        certMgr.Describe(request.outputFile, request.password, result);
    } else if (!request.certOut.empty()) {
        certMgr.Describe(request.certOut, {}, result);
    } else if (!request.chainOut.empty()) {
        certMgr.Describe(request.chainOut, {}, result);
    }
}

void MakeRows(Run& run, RowCertMgr& certMgr, const std::string& loadError) {
    while (true) {
        // Indices past the end mean no rows are left; every worker ends this way once all rows
        // have been handed out.
        const std::size_t index = run.next.fetch_add(1);
        if (index >= run.rows.size()) {
            return;
        }
        RowWork& row = run.rows[index];
        RowResult& result = run.results[index];
        // After an interrupt, rows not yet started are not attempted at all; each one is still
        // finished as Stopped so the count completes.
        if (g_stop.load()) {
            Finish(run, result, RowState::Stopped, "not made: the run was stopped");
            continue;
        }
        if (!row.refusal.empty()) {
            Finish(run, result, RowState::Failed, row.refusal);
            continue;
        }
        // A signer this worker could not load fails each row it takes, while rows taken by other
        // workers may still succeed.
        if (!loadError.empty()) {
            Finish(run, result, RowState::Failed, loadError);
            continue;
        }
        certMgr.CollectWarnings(&result.warnings);
        std::string failure;
        // After the first refusal the remaining settings are skipped but the loop still runs to
        // its end; failure keeps only the first error text.
        for (const std::string& setting : row.settings) {
            if (failure.empty() && certMgr.ApplySetting(setting) != 0) {
                failure = certMgr.GetLastErrorText();
            }
        }
        // Starting from CERTMGR_FAILED means a refused setting cannot be mistaken for a
        // cancellation when the row is finished.
        std::int32_t made = CERTMGR_FAILED;
        if (failure.empty()) {
            const std::uint32_t serial = row.request.serialNumber;
            made = HasSigningFile(row.request) ? certMgr.IssueSigned(row.subject, serial)
                                               : certMgr.CreateSelfSigned(row.subject, serial);
            if (made != 0) {
                failure = certMgr.GetLastErrorText();
            }
        }
        if (failure.empty()) {
            made = certMgr.ExportToFile(row.request.outputFile, row.request.password);
            // The certificate is discarded whether or not the export succeeded, so the next row on
            // this manager starts without one.
            certMgr.DiscardCertificate();
            if (made != 0) {
                failure = certMgr.GetLastErrorText();
            } else if (run.describe) {
                DescribeWritten(certMgr, row.request, result);
            }
        }
        // Detached before the row is finished so that later events cannot touch this result.
        certMgr.CollectWarnings(nullptr);
        // Each row's secrets are wiped as soon as that row is done, instead of waiting for the end
        // of the run.
        WipeSecrets(row.request);
        if (failure.empty()) {
            Finish(run, result, RowState::Written, {});
        } else {
            Finish(run, result, made == CERTMGR_CANCELLED ? RowState::Stopped : RowState::Failed, failure);
        }
    }
}

// A bar on standard error, redrawn in place; only on a terminal.
void DrawProgress(std::size_t done, std::size_t total, std::size_t failed) {
    constexpr std::size_t kWidth = 30;
    // With 7 of 20 rows done, filled is 7 × 30 / 20 = 10 '#' followed by 20 '-'; the leading \r
    // redraws the line in place.
    const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
    std::string bar(filled, '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r[%s] %zu/%zu%s", bar.c_str(), done, total,
                 failed != 0 ? (", " + Plural(failed, "failed", "failed")).c_str() : "");
    std::fflush(stderr);
}

int Batch(BatchOptions& batch) {
    // With --force an existing file would be overwritten, and the all-or-nothing cleanup can only
    // delete files, not restore the old ones.
    if (batch.allOrNothing && batch.force) {
        return UsageError(
            "--all-or-nothing cannot be combined with --force: a replaced file could not be put back");
    }
    std::string error;
    const std::optional<std::string> text = ReadTable(batch.table, error);
    if (!text) {
        return UsageError(error);
    }
    const std::optional<CsvTable> table = ParseCsv(*text, error);
    if (!table) {
        return UsageError("the table '" + batch.table + "': " + error);
    }
    if (const std::string refusal = CheckHeader(table->header); !refusal.empty()) {
        return UsageError(refusal);
    }
    const bool rowPasswords =
        std::find(table->header.begin(), table->header.end(), "password-file") != table->header.end();

    // Passwords once for the run, before any row is looked at; each copy is wiped on every way out.
    std::optional<std::string> runPassword;
    std::optional<std::string> signerPassword;
    // Declared after the two optionals it refers to, so its destructor runs while they still
    // exist, on every return below.
    struct Wiper {
        std::optional<std::string>& a;
        std::optional<std::string>& b;
        ~Wiper() {
            for (auto* p : {&a, &b}) {
                if (*p) {
                    WipeString(**p);
                }
            }
        }
    } wiper{runPassword, signerPassword};
    if (batch.passwordFile) {
        runPassword = ReadPasswordFile(*batch.passwordFile, error);
        if (!runPassword) {
            return UsageError(error);
        }
    } else if (!rowPasswords) {
        // Without a run password and without a password-file column, no row would have a password
        // to use.
        return UsageError("no password for the files: give --password-file, or a column 'password-file'");
    }
    if (!batch.signer.empty()) {
        if (batch.signerPasswordFile) {
            signerPassword = ReadPasswordFile(*batch.signerPasswordFile, error);
        } else if (StdinIsTerminal()) {
            signerPassword = PromptPassword("Password of '" + batch.signer + "': ", error);
        } else {
            error =
                "no password for the signing file and no terminal to ask for one; use --signer-password-file";
        }
        // Covers all three branches: a file that could not be read, a failed prompt, or no way to
        // get a password at all.
        if (!signerPassword) {
            return UsageError(error);
        }
    }

    std::vector<RowWork> rows;
    // Like the Wiper above, it wipes every prepared row's secrets on any return, including the
    // duplicate-output refusal below.
    struct RowsWiper {
        std::vector<RowWork>& rows;
        ~RowsWiper() {
            for (RowWork& row : rows) {
                WipeSecrets(row.request);
            }
        }
    } rowsWiper{rows};
    rows.reserve(table->rows.size());
    // Maps each output path to the line that first claims it; refused rows claim nothing.
    std::map<std::filesystem::path, std::size_t> outputs;
    for (const CsvRow& row : table->rows) {
        rows.push_back(BuildRow(*table, row, batch, runPassword));
        if (!rows.back().refusal.empty()) {
            continue;
        }
        for (const std::string& out : OutputFiles(rows.back().request)) {
            const auto [at, added] =
                outputs.emplace(std::filesystem::absolute(out).lexically_normal(), row.line);
            if (!added) {
                // Any collision refuses the whole run before a single key is made.
                return UsageError(at->second == row.line
                                      ? "line " + std::to_string(row.line) + " writes '" + out + "' twice"
                                      : "lines " + std::to_string(at->second) + " and " +
                                            std::to_string(row.line) + " both write '" + out + "'");
            }
        }
    }

    std::vector<RowResult> results(rows.size());
    // Certificates are read back only for --json, the only output that shows their serial and
    // fingerprint.
    Run run{rows, results, batch.json};
    // With 8 usable cores and 3 rows this gives 3 workers; with no rows it gives 1, which finds
    // nothing to do and returns at once.
    const unsigned workers = std::max<std::size_t>(
        1, std::min<std::size_t>(batch.jobs != 0 ? batch.jobs : UsableCores(), rows.size()));
    const bool bar = !batch.json && isatty(STDERR_FILENO) == 1 && !rows.empty();
    {
        // The keys in the making stop at their next progress event and no new row starts, so the rows
        // already written are all that is left.
        SignalScope stop(OnBatchInterrupt);
        // One manager per worker, owned here and not by the threads, so each outlives its thread,
        // which is joined before this block ends.
        std::vector<std::unique_ptr<RowCertMgr>> managers;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) {
            managers.push_back(std::make_unique<RowCertMgr>());
        }
        // The signer is loaded separately on each worker's manager; signerPassword is always set
        // when batch.signer is non-empty.
        const auto work = [&run, &batch, &signerPassword](RowCertMgr* certMgr) {
            // One key at a time: every core already makes its own.
            certMgr->ApplySetting(std::string(CERTMGR_SETTING_KEY_RACERS) + "=1");
            std::string loadError;
            if (!batch.signer.empty()) {
                const std::int32_t loaded =
                    certMgr->LoadSigningCertificate(batch.signer, *signerPassword, {});
                if (loaded != 0) {
                    loadError = certMgr->GetLastErrorText();
                    if (loaded == CERTMGR_WRONG_PASSWORD) {
                        loadError += " (Wrong Password?)";
                    }
                }
            }
            MakeRows(run, *certMgr, loadError);
        };
        for (unsigned i = 0; i < workers; ++i) {
            try {
                // If a thread cannot be created, the workers already started take over its share
                // of the rows.
                threads.emplace_back(work, managers[i].get());
            } catch (const std::system_error&) {
                break;  // fewer workers make the same rows, only later
            }
        }
        // When no thread could be started, the main thread does all the work itself; the wait loop
        // below then ends at once.
        if (threads.empty()) {
            work(managers[0].get());
        }
        // Polled every 100 ms so the bar keeps moving; the joins below then wait for each worker's
        // last row to finish.
        while (run.done.load() < rows.size()) {
            if (bar) {
                DrawProgress(run.done.load(), rows.size(), run.failed.load());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (bar) {
            DrawProgress(rows.size(), rows.size(), run.failed.load());
            std::fputc('\n', stderr);
        }
    }

    std::size_t written = 0;
    for (const RowResult& result : results) {
        written += result.state == RowState::Written ? 1 : 0;
    }
    const bool complete = written == rows.size();
    std::size_t removed = 0;
    // A run where any row failed is undone by deleting the files of every row that was written,
    // and those rows are reported as failed.
    if (batch.allOrNothing && !complete) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (results[i].state == RowState::Written) {
                for (const std::string& file : OutputFiles(rows[i].request)) {
                    std::error_code ignored;
                    removed += std::filesystem::remove(file, ignored) ? 1 : 0;
                }
                results[i].state = RowState::Failed;
                results[i].message = "removed, because another row was not made (--all-or-nothing)";
            }
        }
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowResult& result = results[i];
        if (batch.json) {
            // For example {"row":3,"files":[],"error":"...","stopped":true} for a row that was
            // interrupted; a written row lists its files and facts instead.
            std::string object = "{\"row\":" + std::to_string(rows[i].line) + ",\"files\":[";
            if (result.state == RowState::Written) {
                std::string files;
                for (const std::string& file : OutputFiles(rows[i].request)) {
                    files += (files.empty() ? "" : ",") + JsonText(file);
                }
                object += files + "]";
                // The end of validity is UTC; its date is the last day the certificate is valid.
                const auto fact = [](const std::string& value) {
                    return value.empty() ? std::string("null") : JsonText(value);
                };
                object += ",\"serial\":" + fact(result.serial) +
                          ",\"sha256Fingerprint\":" + fact(result.fingerprint) +
                          ",\"lastValidDay\":" + fact(result.notAfter.substr(0, 10));
            } else {
                object += "]";
            }
            if (result.state != RowState::Written) {
                object += ",\"error\":" + JsonText(result.message);
            }
            if (result.state == RowState::Stopped) {
                object += ",\"stopped\":true";
            }
            std::printf("%s}\n", object.c_str());
        } else if (result.state != RowState::Written) {
            std::fprintf(stderr, "ombrel-cli: line %zu: %s\n", rows[i].line, result.message.c_str());
        }
        // Warnings go to standard error in both modes, so --json output on standard output holds
        // only the row objects.
        for (const std::string& warning : result.warnings) {
            std::fprintf(stderr, "ombrel-cli: line %zu: warning: %s\n", rows[i].line, warning.c_str());
        }
    }
    if (!batch.json) {
        std::printf(
            "%s written",
            Plural(batch.allOrNothing && !complete ? 0 : written, "certificate", "certificates").c_str());
        if (!complete) {
            std::printf(", %s not", Plural(rows.size() - written, "row", "rows").c_str());
        }
        if (removed != 0) {
            std::printf("; %s removed again", Plural(removed, "file", "files").c_str());
        }
        std::printf(".\n");
    }
    // 0 only when every row was written; any row failed or stopped gives the generation-failure
    // status.
    return complete ? kSucceeded : kGenerationFailed;
}

}  // namespace

VerbRun AddBatch(CLI::App& program) {
    CLI::App* verb = program.add_subcommand(
        "batch",
        "make one certificate per row of a table\n"
        "Make one certificate per row of a CSV table, on every core, each written\nas create writes it.");
    // Shared so that the returned closure keeps the options alive after this function returns,
    // while CLI11 writes the parsed values into them.
    auto options = std::make_shared<BatchOptions>();
    verb->add_option("TABLE", options->table, "the CSV file of rows, described below")
        ->required()
        ->type_name("TABLE");
    verb->add_option("--signer", options->signer,
                     "the .pfx file of the issuing certificate, loaded\nonce per core")
        ->type_name("FILE");
    verb->add_option("--signer-password-file", options->signerPasswordFile,
                     "read its password from the first line of FILE")
        ->type_name("FILE");
    verb->add_option("--password-file", options->passwordFile,
                     "the password of every file written, unless the\ntable has a column password-file")
        ->type_name("FILE");
    // The range check means an explicit --jobs is never 0, so 0 is left to mean "one per usable
    // core".
    verb->add_option("--jobs", options->jobs, "rows made at once (default: one per usable core)")
        ->type_name("N")
        ->check(CLI::Range(1, 256).description(""));
    verb->add_flag("--all-or-nothing", options->allOrNothing,
                   "remove every file written when any row is not made");
    verb->add_flag("--json", options->json,
                   "print one JSON object per row: row (its line), files,\nserial, sha256Fingerprint and "
                   "lastValidDay, or\nerror when it was not made");
    verb->add_flag("--force", options->force, "replace files that exist");
    verb->footer(
        "The first line of TABLE names the columns as create's options are named,\n"
        "without the dashes: common-name, san, org, days, key-type, key-length, out,\n"
        "cert-out, ...; out is required. An empty field keeps create's default; san\n"
        "takes names separated by spaces, and a flag such as ca takes 1 or 0.\n"
        "\n"
        "A row that cannot be made is reported and does not stop the others. Ctrl+C\n"
        "stops the run: the rows written stay, the rows being made leave nothing.\n"
        "\n"
        "Exit status: 0 when every row was written; 1 when a row was not; 2 for a\n"
        "usage error, the table's own faults included.");
    // Called only after parsing has filled in the options, and it runs the whole batch.
    return [options] { return Batch(*options); };
}
