/*
 * Plans and runs a set of conversions that share one loaded add-on. batch_requests turns input
 * paths into requests, and run_batch first settles which of them must be refused, then lets its
 * threads draw indices from a shared atomic counter. Each result, refusals included, goes through
 * Progress, whose lock guards the counts and keeps lines from mixing on stderr. The summary and
 * the returned failure count are read once the workers have been joined.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBarWidth = 30;

// Drops the folder and the last extension: "in/a.b.ras" gives "a.b". A name whose only dot comes
// first, such as ".ras", is kept whole.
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
};

bool file_id(const std::string& path, FileId* id)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return false;
	*id = {st.st_dev, st.st_ino};
	return true;
}

// Requests that must not run, decided before anything is written: an
// output that is an input of the batch (its own or another's, by device
// and inode, so that no name or link hides it), or that an earlier input
// already writes. A conversion's output replacing another's input would
// make the batch's result hang on the order the workers run in.
std::vector<std::string> refusals(const std::vector<ConvertRequest>& requests)
{
	std::map<FileId, const ConvertRequest*> inputs;
	for (const ConvertRequest& request : requests) {
		FileId id;
		if (file_id(request.input, &id))
			inputs.emplace(id, &request);
	}
	std::vector<std::string> refused(requests.size());
	std::map<std::string, const ConvertRequest*> writers;
	for (size_t i = 0; i < requests.size(); i++) {
		const ConvertRequest& request = requests[i];
		FileId id;
		// An output that does not exist yet has no id, so it cannot match an input.
		auto input = file_id(request.output, &id) ? inputs.find(id) : inputs.end();
		if (input != inputs.end() && input->second == &request) {
			refused[i] = "not converted: " + request.output + " would replace the input";
			continue;
		}
		if (input != inputs.end()) {
			refused[i] = "not converted: " + request.output + " would replace the input "
				+ input->second->input + " of this batch";
			continue;
		}
		// The first request to claim an output keeps it. With one output folder, x/a.ras and
		// y/a.ras lead to the same name, so the second is refused. Requests refused above never
		// get here and claim nothing.
		auto placed = writers.emplace(request.output, &request);
		if (!placed.second)
			refused[i] = "not converted: " + request.output + " is already the output of "
				+ placed.first->second->input;
	}
	return refused;
}

// Status lines on stderr; a progress bar instead when stderr is a terminal.
class Progress {
public:
	Progress(size_t total) : fTotal(total), fBar(isatty(STDERR_FILENO) == 1) { draw(); }

	void report(const ConvertRequest& request, bool ok, const std::string& reason,
		const std::string& warning)
	{
		std::lock_guard<std::mutex> hold(fLock);
		fDone++;
		fFailed += ok ? 0 : 1;
		// Wipes the bar from its line, so that messages start at the left edge; draw puts it back
		// below them.
		if (fBar)
			std::fputs("\r\033[K", stderr);
		if (ok && !warning.empty())
			std::fprintf(stderr, "quillon-translate: %s: warning: %s\n", request.input.c_str(),
				warning.c_str());
		if (!ok)
			std::fprintf(stderr, "quillon-translate: %s: %s\n", request.input.c_str(),
				reason.c_str());
		else if (!fBar)
			std::fprintf(stderr, "%s -> %s\n", request.input.c_str(), request.output.c_str());
		draw();
	}

	void finish()
	{
		if (fBar)
			std::fputs("\r\033[K", stderr);
		std::fprintf(stderr, "quillon-translate: %zu converted, %zu failed\n", fDone - fFailed,
			fFailed);
	}

	// Takes no lock, so call it only after the workers have ended.
	size_t failed() const { return fFailed; }

private:
	void draw()
	{
		if (!fBar)
			return;
		// Integer division rounds down: 1 of 4 done fills 30 / 4 = 7 places and leaves 23 dots. An
		// empty batch shows a full bar instead of dividing by zero.
		size_t filled = fTotal == 0 ? kBarWidth : fDone * kBarWidth / fTotal;
		std::string bar(filled, '#');
		bar.resize(kBarWidth, '.');
		std::fprintf(stderr, "[%s] %zu/%zu", bar.c_str(), fDone, fTotal);
		std::fflush(stderr);
	}

	std::mutex fLock;
	size_t fTotal;
	size_t fDone = 0;
	size_t fFailed = 0;
	bool fBar;
};

}  // namespace

std::vector<ConvertRequest> batch_requests(const std::vector<std::string>& inputs,
	const std::string& folder, const ConvertRequest& options)
{
	std::vector<ConvertRequest> requests;
	// An empty folder adds no slash, which would otherwise point the outputs at the root.
	std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
	for (const std::string& input : inputs) {
		ConvertRequest request = options;
		request.input = input;
		request.output = prefix + stem_of(input) + output_extension(*options.format);
		requests.push_back(request);
	}
	return requests;
}

int run_batch(const LoadedAddon& addon, const std::vector<ConvertRequest>& requests, int jobs)
{
	std::vector<std::string> refused = refusals(requests);
	Progress progress(requests.size());
	// Each fetch and increment hands out an index once, so no two threads take the same request.
	std::atomic<size_t> next{0};
	auto work = [&]() {
		for (size_t i = next++; i < requests.size(); i = next++) {
			std::string reason = refused[i], warning;
			// A refused request has a reason already, so convert_file is not called and the
			// refusal is reported as a failure.
			bool ok = reason.empty() && convert_file(addon, requests[i], &reason, &warning);
			progress.report(requests[i], ok, reason, warning);
		}
	};
	// No more threads than requests, but at least one: 8 jobs for 3 requests give 3, and 0 jobs
	// give 1.
	size_t threads = std::max<size_t>(1, std::min<size_t>((size_t)jobs, requests.size()));
	std::vector<std::thread> workers;
	// Counts from 1 because the calling thread is a worker too.
	for (size_t t = 1; t < threads; t++) {
		try {
			workers.emplace_back(work);
		} catch (const std::exception&) {
			break;  // fewer threads than asked: the others share the work
		}
	}
	// Even if no thread could be started, this call alone works through the whole batch.
	work();
	// The workers use this function's locals by reference, so they must end before it returns.
	for (std::thread& worker : workers)
		worker.join();
	progress.finish();
	return (int)progress.failed();
}
