# Writes template_names.h: one constant per template name of the manifest, so
# that a misspelt name fails to compile instead of never matching. Plain CMake,
# so a cross-build needs no host tool. Runs at configure time; the manifest is
# a configure dependency, so editing it regenerates the header on the next
# build.
#
#   talmyr_template_names(<manifest.json> <output folder>)
#
# A name becomes its identifier in lower case ("Castle_Relocate" ->
# tpl::castle_relocate); one that begins with a digit gets a leading "n"
# ("100_stamina_detecting" -> tpl::n100_stamina_detecting). Every stem of
# two numbered names or more ("keep_building_1", "keep_building_2") is also a
# constant in tpl::family, for the look-ups by prefix. tpl::all lists every name in the
# manifest's order.
function(talmyr_template_names manifest out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  file(READ ${manifest} json)
  string(JSON count LENGTH "${json}" templates)
  set(ids "")
  set(families "")
  set(constants "")
  set(all "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" templates ${i} name)
    if(NOT name MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "${manifest}: template name '${name}' is not a C++ identifier's letters")
    endif()
    string(TOLOWER "${name}" id)
    if(id MATCHES "^[0-9]")
      set(id "n${id}")
    endif()
    if(id IN_LIST ids)
      message(FATAL_ERROR "${manifest}: two template names give the constant tpl::${id}")
    endif()
    list(APPEND ids ${id})
    string(APPEND constants "inline constexpr const char* ${id} = \"${name}\";\n")
    string(APPEND all "    ${id},\n")
    if(name MATCHES "^(.+)_[0-9]+$")
      list(APPEND families ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # A stem that numbers two names or more is a family.
  set(stems ${families})
  list(REMOVE_DUPLICATES stems)
  set(family_constants "")
  foreach(stem ${stems})
    set(members ${families})
    list(FILTER members INCLUDE REGEX "^${stem}$")
    list(LENGTH members n)
    if(n LESS 2)
      continue()
    endif()
    string(TOLOWER "${stem}" id)
    if(id MATCHES "^[0-9]")
      set(id "n${id}")
    endif()
    string(APPEND family_constants "inline constexpr const char* ${id} = \"${stem}\";\n")
  endforeach()

  set(text "// Generated from templates/manifest.json by cmake/template_names.cmake; do not edit.
#pragma once

#include <array>

namespace tpl {

${constants}
// Every name above, in the manifest's order.
inline constexpr std::array<const char*, ${count}> all = {
${all}};

// The stems of numbered templates, for look-ups by prefix.
namespace family {
${family_constants}}  // namespace family

}  // namespace tpl
")
  # Rewritten only when it changed, so a re-run of CMake rebuilds nothing.
  file(CONFIGURE OUTPUT ${out_dir}/template_names.h CONTENT "${text}" @ONLY)
endfunction()
