# Sourced by the install and package checks. `fail` records a failed
# check and lets the script go on, so one run reports every fault;
# `finish MESSAGE` ends the script: status 1 after any failure, else the
# message.
failures=0

fail()
{
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

finish()
{
	if ((failures > 0)); then
		echo "$failures check(s) failed" >&2
		exit 1
	fi
	echo "$1"
	exit 0
}
