// Times short commands against each other by taking turns: one run of each
// in every round, the first of the round moving on by one each time, each
// run after the same preparation. A series of one command and then a
// series of the next, as hyperfine runs them, measures each in a stretch
// of its own: the machine's speed drifts by more between two stretches
// than a millisecond's start-up differs, and a command run many times in a
// row finds its own pages in the processor's caches, which a command run
// once does not.
//
//   interleave_runs RUNS PREPARE -- NAME STDOUT PROGRAM [ARG...] [-- NAME ...]
//
// PREPARE runs with /bin/sh -c before every run, untimed (empty for none).
// STDOUT is a file created afresh for each run before its time starts, as
// a shell redirection or hyperfine's --output would, or "-" for /dev/null;
// standard error goes to /dev/null. A run times from the start of the
// program to the end of the wait for it. Prints "NAME,MEDIAN_SECONDS" for
// each command; fails if a run of a command fails.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
	std::string name;
	std::string output;
	std::vector<char*> argv;  // null-terminated
	std::vector<double> times;
};

double now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// One run; false with the reason printed when it could not run or failed.
bool run_once(Command* command, bool keep)
{
	int out = command->output == "-"
		? open("/dev/null", O_WRONLY | O_CLOEXEC)
		: open(command->output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (out < 0 || err < 0) {
		std::fprintf(stderr, "interleave_runs: %s: %s\n", command->output.c_str(),
			std::strerror(errno));
		return false;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
	double start = now();
	pid_t pid;
	int spawned = posix_spawn(&pid, command->argv[0], &actions, nullptr, command->argv.data(),
		environ);
	int status = 0;
	if (spawned == 0)
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	double end = now();
	posix_spawn_file_actions_destroy(&actions);
	close(out);
	close(err);
	if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "interleave_runs: %s failed (%s)\n", command->name.c_str(),
			spawned != 0 ? std::strerror(spawned) : "its exit status");
		return false;
	}
	if (keep)
		command->times.push_back(end - start);
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 7) {
		std::fprintf(stderr,
			"usage: interleave_runs RUNS PREPARE -- NAME STDOUT PROGRAM [ARG...] [-- ...]\n");
		return 2;
	}
	int runs = std::atoi(argv[1]);
	std::string prepare = argv[2];
	// Each command: "--" NAME STDOUT PROGRAM ARG..., up to the next "--".
	std::vector<Command> commands;
	for (int i = 3; i < argc;) {
		if (std::strcmp(argv[i], "--") != 0 || i + 3 >= argc) {
			std::fprintf(stderr, "interleave_runs: each command is -- NAME STDOUT PROGRAM [ARG...]\n");
			return 2;
		}
		Command command{argv[i + 1], argv[i + 2], {}, {}};
		for (i += 3; i < argc && std::strcmp(argv[i], "--") != 0; i++)
			command.argv.push_back(argv[i]);
		if (command.argv.empty()) {
			std::fprintf(stderr, "interleave_runs: %s has no program\n", command.name.c_str());
			return 2;
		}
		command.argv.push_back(nullptr);
		commands.push_back(std::move(command));
	}
	if (runs < 1) {
		std::fprintf(stderr, "interleave_runs: RUNS must be at least 1\n");
		return 2;
	}
	const int warmup = 3;
	size_t count = commands.size();
	for (int round = -warmup; round < runs; round++) {
		for (size_t k = 0; k < count; k++) {
			Command& command = commands[((size_t)(round + warmup) + k) % count];
			if (!prepare.empty() && std::system(prepare.c_str()) != 0) {
				std::fprintf(stderr, "interleave_runs: the preparation failed: %s\n",
					prepare.c_str());
				return 1;
			}
			if (!run_once(&command, round >= 0))
				return 1;
		}
	}
	for (Command& command : commands) {
		std::vector<double>& t = command.times;
		std::sort(t.begin(), t.end());
		size_t n = t.size();
		double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
		std::printf("%s,%.9f\n", command.name.c_str(), median);
	}
	return 0;
}
