#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/json_text.h"
#include "io/output_file.h"

namespace {

constexpr int kBarWidth = 30;

std::string stem_of(const std::string& path)
{
	size_t slash = path.rfind('/');
	std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	size_t dot = base.rfind('.');
	return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

struct FileId {
	dev_t device;
	ino_t inode;
	bool operator<(const FileId& other) const
	{
		return device != other.device ? device < other.device : inode < other.inode;
	}
	bool operator==(const FileId& other) const
	{
		return device == other.device && inode == other.inode;
	}
};

bool file_id(const std::string& path, FileId* id)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return false;
	*id = {st.st_dev, st.st_ino};
	return true;
}

// What the batch decides of each request before anything is written.
struct Verdict {
	std::string refused;                  // why it must not run, or empty
	const ConvertRequest* same = nullptr; // an earlier request it repeats
};

// Requests that must not run: an output that is an input of the batch (its
// own or another's, by device and inode, so that no name or link hides
// it), or that an earlier input already writes. A conversion's output
// replacing another's input would make the batch's result hang on the
// order the workers run in. An input named twice (a.ras ./a.ras, or
// through a link) with the same output is no such clash: it is the same
// work, done once, and the repeat counts as skipped.
std::vector<Verdict> verdicts(const std::vector<ConvertRequest>& requests)
{
	std::map<FileId, const ConvertRequest*> inputs;
	std::vector<bool> have_id(requests.size(), false);
	std::vector<FileId> ids(requests.size());
	for (size_t i = 0; i < requests.size(); i++) {
		have_id[i] = file_id(requests[i].input, &ids[i]);
		if (have_id[i])
			inputs.emplace(ids[i], &requests[i]);
	}
	std::vector<Verdict> verdicts(requests.size());
	std::map<std::string, size_t> writers;
	for (size_t i = 0; i < requests.size(); i++) {
		const ConvertRequest& request = requests[i];
		std::string& refused = verdicts[i].refused;
		FileId id;
		auto input = file_id(request.output, &id) ? inputs.find(id) : inputs.end();
		if (input != inputs.end() && have_id[i] && input->first == ids[i]) {
			refused = "not converted: " + request.output + " would replace the input";
			continue;
		}
		if (input != inputs.end()) {
			refused = "not converted: " + request.output + " would replace the input "
				+ input->second->input + " of this batch";
			continue;
		}
		auto placed = writers.emplace(request.output, i);
		if (placed.second)
			continue;
		size_t first = placed.first->second;
		bool same_file = have_id[i] && have_id[first] && ids[i] == ids[first];
		if (same_file || request.input == requests[first].input)
			verdicts[i].same = &requests[first];
		else
			refused = "not converted: " + request.output + " is already the output of "
				+ requests[first].input;
	}
	return verdicts;
}

enum Status { kConverted, kSkipped, kFailed };

struct Result {
	Status status = kFailed;
	std::string reason;   // why it failed or was skipped
	std::string warning;  // what a conversion that succeeded has to say
	ConvertDetails details;
	long long milliseconds = 0;
};

const char* const kStatusNames[] = {"converted", "skipped", "failed"};

// The lines of each input on stderr, in input order: a result that comes
// before those of the inputs ahead of it waits for them. On a terminal a
// progress bar stands below the lines; the lines of success are left out
// then, unless verbose. The report gets each input's line as it ends, so
// that a run cut short has a line for every input it finished.
class Progress {
public:
	Progress(const std::vector<ConvertRequest>& requests, const BatchOptions& options)
		: fRequests(requests), fOptions(options), fResults(requests.size()),
		  fDone(requests.size(), false),
		  fBar(!options.single && !options.quiet && isatty(STDERR_FILENO) == 1)
	{
		draw();
	}

	void report(size_t index, Result result)
	{
		std::lock_guard<std::mutex> hold(fLock);
		write_report_line(fRequests[index], result);
		fCount[result.status]++;
		fResults[index] = std::move(result);
		fDone[index] = true;
		if (fBar)
			std::fputs("\r\033[K", stderr);
		for (; fNext < fDone.size() && fDone[fNext]; fNext++) {
			print_lines(fRequests[fNext], fResults[fNext]);
			fResults[fNext] = Result();  // printed: its strings are not needed
		}
		draw();
	}

	void finish()
	{
		if (fBar)
			std::fputs("\r\033[K", stderr);
		if (fOptions.single || fOptions.quiet)
			return;
		if (fOptions.skip_existing || fCount[kSkipped] > 0)
			std::fprintf(stderr, "quillon-translate: %zu converted, %zu skipped, %zu failed\n",
				fCount[kConverted], fCount[kSkipped], fCount[kFailed]);
		else
			std::fprintf(stderr, "quillon-translate: %zu converted, %zu failed\n",
				fCount[kConverted], fCount[kFailed]);
	}

	size_t failed() const { return fCount[kFailed]; }
	bool report_failed() const { return fReportFailed; }

private:
	void print_lines(const ConvertRequest& request, const Result& result)
	{
		std::string input = shown_name(request.input);
		std::string output = shown_name(request.output);
		std::string reason = shown_name(result.reason);
		bool success_lines = !fOptions.quiet && (fOptions.verbose || (!fBar && !fOptions.single));
		switch (result.status) {
			case kFailed:
				std::fprintf(stderr, "quillon-translate: %s: %s\n", input.c_str(), reason.c_str());
				break;
			case kSkipped:
				if (success_lines)
					std::fprintf(stderr, "%s -> %s: skipped, %s\n", input.c_str(), output.c_str(),
						reason.c_str());
				break;
			case kConverted:
				if (!fOptions.quiet && !result.warning.empty())
					std::fprintf(stderr, "quillon-translate: %s: warning: %s\n", input.c_str(),
						shown_name(result.warning).c_str());
				if (success_lines && fOptions.verbose)
					std::fprintf(stderr, "%s -> %s: %s to %s\n", input.c_str(), output.c_str(),
						result.details.from.c_str(), result.details.to.c_str());
				else if (success_lines)
					std::fprintf(stderr, "%s -> %s\n", input.c_str(), output.c_str());
				break;
		}
	}

	void write_report_line(const ConvertRequest& request, const Result& result)
	{
		if (fOptions.report_fd < 0)
			return;
		std::string reason = result.reason;
		if (result.status == kConverted && !result.warning.empty())
			reason = "warning: " + result.warning;
		std::string line = JsonLine()
			.add("input", request.input)
			.add("output", request.output)
			.add("status", kStatusNames[result.status])
			.add("reason", reason)
			.add("milliseconds", result.milliseconds)
			.text();
		// One write a line: a run that is killed leaves whole lines only.
		// A report that cannot be written is told once, at the end.
		errno = 0;
		if (write(fOptions.report_fd, line.data(), line.size()) != (ssize_t)line.size()) {
			if (errno == EPIPE && fOptions.report_fd == STDOUT_FILENO)
				die_of_broken_pipe();
			fReportFailed = true;
		}
	}

	void draw()
	{
		if (!fBar)
			return;
		size_t done = fCount[kConverted] + fCount[kSkipped] + fCount[kFailed];
		size_t total = fRequests.size();
		size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
		std::string bar(filled, '#');
		bar.resize(kBarWidth, '.');
		std::fprintf(stderr, "[%s] %zu/%zu", bar.c_str(), done, total);
		std::fflush(stderr);
	}

	std::mutex fLock;
	const std::vector<ConvertRequest>& fRequests;
	const BatchOptions& fOptions;
	std::vector<Result> fResults;
	std::vector<bool> fDone;
	size_t fNext = 0;  // the first input whose lines are not printed yet
	size_t fCount[3] = {0, 0, 0};
	bool fBar;
	bool fReportFailed = false;
};

long long milliseconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - start).count();
}

Result convert_one(const LoadedAddon& addon, const ConvertRequest& request,
	const Verdict& verdict, const BatchOptions& options)
{
	auto start = std::chrono::steady_clock::now();
	Result result;
	if (!verdict.refused.empty()) {
		result.reason = verdict.refused;
	} else if (verdict.same != nullptr) {
		result.status = kSkipped;
		result.reason = "the same file as " + verdict.same->input + ", converted once";
	} else if (options.skip_existing && output_is_newer(request.input, request.output)
		&& output_is_whole(request.output, *request.format)) {
		result.status = kSkipped;
		result.reason = request.output + " is newer than its input";
	} else if (convert_file(addon, request, &result.reason, &result.warning,
			options.verbose ? &result.details : nullptr)) {
		result.status = kConverted;
	}
	result.milliseconds = milliseconds_since(start);
	return result;
}

}  // namespace

std::vector<ConvertRequest> batch_requests(const std::vector<std::string>& inputs,
	const std::string& folder, const ConvertRequest& options)
{
	std::vector<ConvertRequest> requests;
	std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
	for (const std::string& input : inputs) {
		ConvertRequest request = options;
		request.input = input;
		request.output = prefix + stem_of(input) + output_extension(*options.format);
		requests.push_back(request);
	}
	return requests;
}

bool output_is_newer(const std::string& input, const std::string& output)
{
	struct stat in, out;
	if (input == "-" || output == "-" || stat(input.c_str(), &in) != 0
		|| stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode))
		return false;
	if (out.st_mtim.tv_sec != in.st_mtim.tv_sec)
		return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
	return out.st_mtim.tv_nsec > in.st_mtim.tv_nsec;
}

int run_batch(const LoadedAddon& addon, const std::vector<ConvertRequest>& requests,
	const BatchOptions& options)
{
	std::vector<Verdict> verdict = options.single
		? std::vector<Verdict>(requests.size()) : verdicts(requests);
	Progress progress(requests, options);
	std::atomic<size_t> next{0};
	auto work = [&]() {
		for (size_t i = next++; i < requests.size(); i = next++)
			progress.report(i, convert_one(addon, requests[i], verdict[i], options));
	};
	size_t threads = std::max<size_t>(1, std::min<size_t>((size_t)options.jobs, requests.size()));
	std::vector<std::thread> workers;
	for (size_t t = 1; t < threads; t++) {
		try {
			workers.emplace_back(work);
		} catch (const std::exception&) {
			break;  // fewer threads than asked: the others share the work
		}
	}
	work();
	for (std::thread& worker : workers)
		worker.join();
	progress.finish();
	if (progress.report_failed())
		std::fprintf(stderr, "quillon-translate: cannot write the report: some lines are missing\n");
	return (int)progress.failed() + (progress.report_failed() ? 1 : 0);
}
