#pragma once

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process. For the
// program's start, before any pipe is written: the signal's disposition is the whole process's.
void ignoreBrokenPipes();
