// The memory package: the local memory store and what it is built on. Programs that
// use agent memory include this one header.
#ifndef VEXIL_VEXIL_VEXIL_H_
#define VEXIL_VEXIL_VEXIL_H_

#include "vexil/kessim.h"

#endif  // VEXIL_VEXIL_VEXIL_H_
