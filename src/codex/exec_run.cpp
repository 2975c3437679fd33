/*
 * Carries one chat turn through a single run of the Codex program. codex_exec_blocking finds the
 * program, prepares its working folder, writes the prompt to its standard input and collects the
 * output within a time limit; read_exec_output then picks the reply and thread id out of the JSON
 * lines or chooses the error text. Image paths are passed on as given, so check_image_paths has to
 * be called beforehand.
 */
#include "codex/exec_run.hpp"

#include <fmt/format.h>

#include "codex/program.hpp"
#include "core/child_process.hpp"
#include "core/strict_reader.hpp"
#include "core/text.hpp"

namespace velmora::codex {
namespace {

std::optional<std::string> first_non_blank_line(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Just the carriage return is cut off; the trimming below serves the blank test, and the
        // returned line keeps its indentation.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::trim(line).empty()) return std::string(line);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> codex_exec_args(const std::optional<std::string>& thread_id,
                                         std::string_view model,
                                         const std::vector<std::string>& images) {
    // A read-only sandbox: image chat writes no files and runs no commands.
    std::vector<std::string> args;
    // An id of the wrong shape is dropped and a new thread begins, so malformed text does not
    // reach the command line as an argument.
    const bool resume = thread_id && looks_like_thread_id(*thread_id);
    if (resume) {
        args = {"exec",
                "resume",
                "--json",
                "-c",
                "sandbox_mode=\"read-only\"",
                "--skip-git-repo-check",
                *thread_id};
    } else {
        args = {"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check"};
        // The model is named for a new thread alone, and a blank one leaves the choice to the
        // program.
        if (auto trimmed = text::trim(model); !trimmed.empty()) {
            args.push_back("--model");
            args.emplace_back(trimmed);
        }
    }
    // Stands for standard input as the source of the prompt, which codex_exec_blocking writes
    // there. Two images a.png and b.png give "- --image a.png --image b.png".
    args.push_back("-");
    for (const auto& image : images) {
        args.push_back("--image");
        args.push_back(image);
    }
    return args;
}

Result<CodexTurnResult> read_exec_output(std::string_view out, std::string_view err,
                                         int exit_status,
                                         const std::optional<std::string>& thread_id) {
    // Starts with the caller's id, so a resumed run that prints no "thread.started" line still has
    // one; a printed id replaces it.
    std::string thread = thread_id.value_or("");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        const std::string_view line = text::trim(out.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        auto parsed = json::parse_bounded(line);
        // Lines that are not JSON objects are skipped, so stray text among the events does not
        // spoil the turn.
        if (!parsed || !parsed->is_object()) continue;
        const json::Json& event = *parsed;
        auto type = event.find("type");
        if (type == event.end() || !type->is_string()) continue;
        if (*type == "thread.started") {
            if (auto id = event.find("thread_id"); id != event.end() && id->is_string()) {
                thread = id->get<std::string>();
            }
        } else if (*type == "item.completed") {
            auto item = event.find("item");
            if (item == event.end() || !item->is_object()) continue;
            auto item_type = item->find("type");
            auto item_text = item->find("text");
            if (item_type != item->end() && *item_type == "agent_message" &&
                item_text != item->end() && item_text->is_string()) {
                messages.push_back(item_text->get<std::string>());
            }
        }
    }
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += messages[i];
    }
    const std::string reply(text::trim(joined));
    // A reply counts even if the exit status is not 0 or there is error output; those matter when
    // no text came back.
    if (!reply.empty()) {
        if (text::trim(thread).empty()) return fail("Codex CLI did not return a thread id");
        return CodexTurnResult{reply, thread};
    }
    // The program's own first error line is preferred over a general text. With no error output,
    // status 137 gives "Codex CLI failed: the Codex program was killed by signal 9".
    if (auto line = first_non_blank_line(err)) return fail(std::move(*line));
    if (exit_status == 0) return fail("Codex CLI returned empty output");
    return fail(fmt::format("Codex CLI failed: {}", codex_exit_text(exit_status)));
}

Result<void> check_image_paths(const std::vector<std::string>& images,
                               const std::filesystem::path& images_dir) {
    std::error_code error;
    // Resolves links and requires the folder to exist; the images get the same treatment, so real
    // locations are compared.
    const auto root = std::filesystem::canonical(images_dir, error);
    if (error) return fail("Image attachments are not available");
    for (const auto& image : images) {
        // System calls stop at a zero byte, so the path that gets resolved would differ from the
        // string that was passed in.
        if (image.find('\0') != std::string::npos) {
            return fail("Image attachment is outside the chat images folder");
        }
        const auto resolved = std::filesystem::canonical(image, error);
        if (error) return fail(fmt::format("Image attachment is not available: {}", image));
        // Compares whole path components, not characters: with the root /a/img, /a/img2/x differs
        // at the last root component and is refused, while /a/img/x passes. The root itself is
        // refused too, as nothing is left after it.
        auto [root_end, inside] =
            std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (root_end != root.end() || inside == resolved.end()) {
            return fail("Image attachment is outside the chat images folder");
        }
    }
    return {};
}

Result<CodexTurnResult> codex_exec_blocking(const CodexExecRequest& request,
                                            std::chrono::milliseconds limit) {
    auto program = find_codex_binary();
    if (!program) return fail(std::string(binary_missing_for_chat));
    // Writes the companion's instruction file anew for this turn, so it must come before the start
    // of the child, which runs in that folder.
    auto workdir = codex_prepare_workdir(request.system_prompt);
    if (!workdir) return fail(workdir.error());
    core::ChildLaunch launch{
        *program,           codex_exec_args(request.thread_id, request.model, request.images),
        *workdir,           core::Stream::pipe,
        core::Stream::pipe, core::Stream::pipe};
    auto child = core::ChildProcess::start(launch);
    // Cancelling is handed on without the prefix, since it is no fault of the program.
    if (!child && child.error().is(ErrorKind::cancelled)) return fail(child.error());
    if (!child) return fail(std::move(child.error()).context("Failed to spawn Codex CLI: "));
    // A program that stopped reading has most likely ended; its exit status says more.
    if (auto written = child->write(request.prompt);
        !written && !written.error().is(ErrorKind::closed)) {
        return fail(std::move(written.error()).context("Failed to write prompt to Codex stdin: "));
    }
    // End of input marks the prompt as complete; without it the program could wait for more until
    // the limit is reached.
    child->close_stdin();
    // The limit starts here, after the prompt has been written, and does not cover the steps
    // above.
    auto drained = child->drain(core::Clock::now() + limit);
    if (!drained && drained.error().is(ErrorKind::cancelled)) return fail(drained.error());
    if (!drained) return fail(std::move(drained.error()).context("Failed to wait for Codex CLI: "));
    if (!*drained) return fail("Codex CLI timed out");
    // The output is raw bytes; it is made valid UTF-8 before replies and error messages are built
    // from it.
    const std::string out = text::to_valid_utf8((*drained)->out);
    const std::string err = text::to_valid_utf8((*drained)->err);
    return read_exec_output(out, err, (*drained)->exit_status, request.thread_id);
}

}  // namespace velmora::codex
