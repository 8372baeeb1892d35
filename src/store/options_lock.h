// Guards the program's options record while the preferences store new values into it on the main
// thread and a run takes its copy on a worker thread.
#pragma once

#include <mutex>

std::mutex& OptionsLock();
