// Compiles the URL library's sources once into this component (it ships header-only here).
#include <boost/url/src.hpp>
