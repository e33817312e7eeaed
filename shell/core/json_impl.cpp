// Boost.JSON compiled into this library (Debian ships it header-only for us).
#include <boost/json/src.hpp>
