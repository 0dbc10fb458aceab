#pragma once

// SIGINT and SIGTERM ask the server to stop the way "quit" does; the main
// loop sees the request between frames. SIGHUP and SIGQUIT restore the
// terminal before the process ends as they would by default.
void platform_install_signal_handlers();
// A write to a socket the peer closed fails instead of raising SIGPIPE in
// the calling thread (and the threads it starts), even in a host program
// that does not ignore the signal.
void platform_block_sigpipe_in_thread();
bool platform_stop_requested();
void platform_clear_stop_request();
void platform_request_stop();

// Puts the terminal back the way the console found it (also done at exit).
void platform_restore_terminal();
