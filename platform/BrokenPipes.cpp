#include "platform/BrokenPipes.h"

#include <csignal>

void ignoreBrokenPipes()
{
    // The pipes we write have other programs at their far end: the clients that read the clipboard we offer
    // through Wayland's data control, and GTK drops such a read when the selection changes. A reader that
    // closes its end early must cost that one answer, not the whole application, and SIGPIPE's default
    // action would end it. Ignored, the write fails with EPIPE and its writer gives up on that answer.
    // (Our sockets are written with MSG_NOSIGNAL and need none of this.)
    std::signal(SIGPIPE, SIG_IGN);
}
