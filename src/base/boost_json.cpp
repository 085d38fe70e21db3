// The compiled part of Boost.JSON, built once here so that both builds use the
// header-only form of the library.
#include <boost/json/src.hpp>
