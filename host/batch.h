// Several conversions on worker threads through the one loaded add-on,
// with a progress bar (on a terminal) or a status line per file, then a
// summary.
#ifndef QUILLON_HOST_BATCH_H
#define QUILLON_HOST_BATCH_H

#include <string>
#include <vector>

#include "convert.h"

// The output of each input in `folder`: its base name with the new
// extension.
std::vector<ConvertRequest> batch_requests(const std::vector<std::string>& inputs,
	const std::string& folder, const ConvertRequest& options);

// Runs them all on `jobs` threads; a failure does not stop the others.
// Returns the number that failed.
int run_batch(const LoadedAddon& addon, const std::vector<ConvertRequest>& requests, int jobs);

#endif
