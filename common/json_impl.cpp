// Boost.JSON is used header-only: its sources are compiled once, here, for both programs.
#include <boost/json/src.hpp>
