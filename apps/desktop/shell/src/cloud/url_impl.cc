// Boost.URL compiled once for the shell.
#include <boost/url/src.hpp>
