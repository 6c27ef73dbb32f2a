#pragma once

// The fault this tree shows: a lower layer reaching up for a type of a higher one.
#include "app/endpoint.h"
