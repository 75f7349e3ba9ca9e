# known_state.sh - the state every suite starts from, whatever the shell
# that started it had; sourced, not run (by suite.sh, test.sh and the suites
# that do not use suite.sh).
#
#   - standard input from /dev/null: no check waits on a terminal, and a
#     closed descriptor 0 is never taken by the first file a check opens;
#   - umask 022: files made by the build and the checks get the usual modes
#     (the checks of what the umask does set their own);
#   - no X display, no Wayland: the suites that show windows start their
#     own Xvfb and name it on each command;
#   - no desktop folders of the user's: the MIME database, settings and
#     data a desktop library reads come from the system or from the check,
#     never from a home folder (the checks that need a home make one).
# Signals: a shell cannot undo a disposition it inherited as ignored (nohup
# ignores HUP, a background job INT and QUIT), so each check of a signal
# sets the disposition in its child instead.
exec </dev/null
umask 022
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_DIRS XDG_CONFIG_DIRS
export XDG_DATA_HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent
