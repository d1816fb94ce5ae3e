// The URL library's compiled part, built into this component once.
#include <boost/url/src.hpp>
