// Counts the times the settings file is written, by watching its folder:
// a write in place ends in a close after writing, a write to a temporary
// file ends in a rename onto the name. Either way one event per save.
#ifndef QUILLON_TESTS_UI_SETTINGS_WRITES_H
#define QUILLON_TESTS_UI_SETTINGS_WRITES_H

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>

class SettingsWrites {
public:
	explicit SettingsWrites(const std::string& dir)
		: fFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
	{
		if (fFd >= 0)
			inotify_add_watch(fFd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
	}
	~SettingsWrites()
	{
		if (fFd >= 0)
			close(fFd);
	}

	bool ok() const { return fFd >= 0; }

	// Saves since the last call. The events of a save are queued before the
	// save returns, so nothing is missed by reading right after it.
	int take()
	{
		int count = 0;
		alignas(inotify_event) char buffer[4096];
		for (;;) {
			ssize_t length = read(fFd, buffer, sizeof buffer);
			if (length <= 0)
				break;
			for (char* p = buffer; p < buffer + length;) {
				const inotify_event* event = reinterpret_cast<const inotify_event*>(p);
				if (event->len > 0 && std::strcmp(event->name, "Quillon_Settings") == 0)
					count++;
				p += sizeof(inotify_event) + event->len;
			}
		}
		return count;
	}

private:
	int fFd;
};

#endif
