// How many cores the program may use: those of its affinity mask (taskset, a container's CPU
// set), not every core of the machine.
#pragma once

unsigned UsableCores();
