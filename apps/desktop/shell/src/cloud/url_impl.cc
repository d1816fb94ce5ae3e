// Boost.URL compiled once for the shell.
// Without its own assertions, as in the optimized build: Boost 1.81's parser asserts on a scheme
// followed by one character that no path segment takes ("a:?", boostorg/url#665, mended in 1.82),
// where what it returns is right; the debug and sanitizer builds would stop on such outside text.
#define BOOST_DISABLE_ASSERTS
#include <boost/assert.hpp>
#include <boost/url/src.hpp>
#undef BOOST_DISABLE_ASSERTS
#include <boost/assert.hpp>
