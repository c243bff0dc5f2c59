// Conversions of one run, on worker threads through the one loaded add-on:
// each input's lines on standard error in the order the inputs were given
// (a progress bar instead of the lines of success when standard error is a
// terminal), a line per input in the report file as each ends, and a
// summary.
#ifndef QUILLON_HOST_CLI_BATCH_H
#define QUILLON_HOST_CLI_BATCH_H

#include <string>
#include <vector>

#include "kit/convert.h"

struct BatchOptions {
	int jobs = 1;               // worker threads
	bool single = false;        // INPUT OUTPUT, not --output-dir: no summary, no
	                            // line for a success unless verbose
	bool quiet = false;         // errors only
	bool verbose = false;       // what each input was converted from and to
	bool skip_existing = false; // an output newer than its input is left alone
	int report_fd = -1;         // one JSON line per input, or -1
};

// The output of each input in `folder`: its base name with the new
// extension.
std::vector<ConvertRequest> batch_requests(const std::vector<std::string>& inputs,
	const std::string& folder, const ConvertRequest& options);

// Runs them all; a failure does not stop the others. In a batch (not
// options.single) an output that is one of the inputs, or that an earlier
// input already writes, is refused before anything is written. Returns
// the number that failed.
int run_batch(const LoadedAddon& addon, const std::vector<ConvertRequest>& requests,
	const BatchOptions& options);

// Whether `output` is a regular file modified after `input` was: a
// conversion done before, which --skip-existing leaves alone.
bool output_is_newer(const std::string& input, const std::string& output);

#endif
