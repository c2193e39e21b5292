# cmake -DDIST=<folder> -P check_frontend_dist.cmake
# The embedded front end is exactly the page, one script bundle, one style sheet and the logo.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${DIST} ${DIST}/*)
list(SORT entries)
set(js)
set(css)
set(other)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^assets/index-[A-Za-z0-9_-]+\\.js$")
    list(APPEND js ${entry})
  elseif(entry MATCHES "^assets/index-[A-Za-z0-9_-]+\\.css$")
    list(APPEND css ${entry})
  elseif(NOT entry MATCHES "^(index\\.html|logo\\.png|assets)$")
    list(APPEND other ${entry})
  endif()
endforeach()
list(LENGTH js js_count)
list(LENGTH css css_count)
if(NOT EXISTS ${DIST}/index.html OR NOT EXISTS ${DIST}/logo.png OR IS_DIRECTORY ${DIST}/index.html
   OR IS_DIRECTORY ${DIST}/logo.png OR NOT js_count EQUAL 1 OR NOT css_count EQUAL 1 OR other)
  list(JOIN entries ", " found)
  message(FATAL_ERROR "the front end's build output ${DIST} must hold exactly index.html, "
    "assets/index-{hash}.js, assets/index-{hash}.css and logo.png; it holds: ${found}")
endif()
