#pragma once
// The validator moved to text/, where the cipher can reach it without going through the
// WebSocket layer. This forward stays only until connections/messages.cpp includes
// text/utf8.h itself.
#include "text/utf8.h"
