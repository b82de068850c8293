# Every file under ui/ becomes an embedded asset keyed by its path from ui/ with a
# leading "/". Further entries (fonts from npm packages) come from
# ui/assets-extra.txt: one "key<TAB>path" line each, the path relative to the
# source tree.
file(GLOB_RECURSE UI_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/ui ${CMAKE_SOURCE_DIR}/ui/*)
list(FILTER UI_FILES EXCLUDE REGEX "^assets-extra\\.txt$")
set(ASSET_MANIFEST_TEXT "")
set(ASSET_DEPENDS "")
foreach(f ${UI_FILES})
  string(APPEND ASSET_MANIFEST_TEXT "/${f}\t${CMAKE_SOURCE_DIR}/ui/${f}\n")
  list(APPEND ASSET_DEPENDS ${CMAKE_SOURCE_DIR}/ui/${f})
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/assets-extra.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/assets-extra.txt)
  file(STRINGS ${CMAKE_SOURCE_DIR}/ui/assets-extra.txt EXTRA_LINES)
  foreach(line ${EXTRA_LINES})
    if(line MATCHES "^([^\t]+)\t(.+)$")
      string(APPEND ASSET_MANIFEST_TEXT "${CMAKE_MATCH_1}\t${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_2}\n")
      list(APPEND ASSET_DEPENDS ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_2})
    endif()
  endforeach()
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/assets.manifest CONTENT "${ASSET_MANIFEST_TEXT}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/assets_data.cpp
  COMMAND embed_assets ${CMAKE_BINARY_DIR}/generated/assets.manifest ${CMAKE_BINARY_DIR}/generated/assets_data.cpp
  DEPENDS embed_assets ${CMAKE_BINARY_DIR}/generated/assets.manifest ${ASSET_DEPENDS}
  COMMENT "Embedding front-end assets")
set(ASSET_SOURCES ${CMAKE_BINARY_DIR}/generated/assets_data.cpp)
