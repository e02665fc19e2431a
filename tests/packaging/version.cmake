# The version stands in project() alone: the files that cannot read it from
# there must say the same. A release that bumps it and forgets one fails.
#   cmake -DVERSION=<project version> -DSOURCE=<tree> -P version.cmake
file(STRINGS ${SOURCE}/CITATION.cff cff REGEX "^version:")
if(NOT cff STREQUAL "version: ${VERSION}")
  message(FATAL_ERROR "CITATION.cff says \"${cff}\", project() says ${VERSION}")
endif()
file(STRINGS ${SOURCE}/CHANGELOG.md headings REGEX "^## ")
list(GET headings 0 newest)
if(NOT newest STREQUAL "## ${VERSION}")
  message(FATAL_ERROR "the newest entry of CHANGELOG.md is \"${newest}\", project() says ${VERSION}")
endif()
message(STATUS "CITATION.cff and CHANGELOG.md say ${VERSION}, as project() does")
