// Precompiled header: the Asio and Beast headers cost seconds per translation unit.
#pragma once
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>
