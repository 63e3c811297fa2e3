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
# manifest's order. A name whose constant would not compile (a C++ keyword, a
# reserved or taken name, two names giving one constant) stops the configure
# with a line naming it and the manifest.
function(talmyr_template_names manifest out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  file(READ ${manifest} json)
  string(JSON count LENGTH "${json}" templates)
  set(ids "")
  set(names "")
  set(families "")
  set(constants "")
  set(all "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" templates ${i} name)
    if(NOT name MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "${manifest}: template name '${name}' is not a C++ identifier's letters")
    endif()
    _talmyr_template_id("${manifest}" ${name} ${name} tpl "all;family" ids names id)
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
  set(family_ids "")
  set(family_stems "")
  foreach(stem ${stems})
    set(members ${families})
    list(FILTER members INCLUDE REGEX "^${stem}$")
    list(LENGTH members n)
    if(n LESS 2)
      continue()
    endif()
    _talmyr_template_id("${manifest}" ${stem} ${stem}_N tpl::family "" family_ids family_stems id)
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

# _talmyr_template_id(<manifest> <text> <shown> <namespace> <taken> <ids> <shown_list> <out>)
# Sets <out> to the constant's identifier for <text> (lower case, an "n" before
# a leading digit) and appends it to the caller's list <ids>, and <shown> (the
# name as the manifest writes it) to <shown_list>. Stops the configure when
# the identifier cannot be a constant of <namespace>: an earlier name's, a
# C++ keyword, a macro, one of <taken>, or a reserved one.
function(_talmyr_template_id manifest text shown namespace taken ids_var shown_var out)
  string(TOLOWER "${text}" id)
  if(id MATCHES "^[0-9]")
    set(id "n${id}")
  endif()
  set(ids ${${ids_var}})
  set(shown_list ${${shown_var}})
  set(keywords
    alignas alignof asm auto bool break case catch char char8_t char16_t char32_t class concept const consteval
    constexpr constinit const_cast continue co_await co_return co_yield decltype default delete do double
    dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
    namespace new noexcept nullptr operator private protected public register reinterpret_cast requires return
    short signed sizeof static static_assert static_cast struct switch template this thread_local throw true try
    typedef typeid typename union unsigned using virtual void volatile wchar_t while
    and and_eq bitand bitor compl not not_eq or or_eq xor xor_eq)
  # Lower-case macros without arguments of the C library and of Windows'
  # headers that expand to something other than a name.
  set(macros errno stdin stdout stderr near far small interface pascal cdecl hyper)
  set(problem "")
  if(id IN_LIST ids)
    list(FIND ids ${id} at)
    list(GET shown_list ${at} other)
    message(FATAL_ERROR "${manifest}: template names '${other}' and '${shown}' both give the constant ${namespace}::${id}")
  elseif(id IN_LIST keywords)
    set(problem "a C++ keyword")
  elseif(id IN_LIST macros)
    set(problem "a macro of the system's headers")
  elseif(id IN_LIST taken)
    set(problem "which the header itself uses")
  elseif(id MATCHES "__")
    set(problem "reserved to the compiler (two underscores)")
  endif()
  if(problem)
    message(FATAL_ERROR "${manifest}: template name '${shown}' gives the constant ${namespace}::${id}, ${problem}")
  endif()
  list(APPEND ids ${id})
  list(APPEND shown_list ${shown})
  set(${ids_var} ${ids} PARENT_SCOPE)
  set(${shown_var} ${shown_list} PARENT_SCOPE)
  set(${out} ${id} PARENT_SCOPE)
endfunction()
