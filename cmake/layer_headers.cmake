# Gives a library of src/ only its own headers as its public include folder,
# so that the headers a target can include are those of the libraries it
# links: an include that reaches into a layer the target does not link fails
# to compile, not only to link. The include lines stay rooted in src/
# ("controller/bot.h", "app/model/app_core.h").
#
#   talmyr_layer_headers(<target> <folder of src/>...)
#
# Makes <build>/include/<target>/<folder> a link to src/<folder> for each
# folder and adds <build>/include/<target> to the target's public include
# folders; its dependents get it through their links. Where the build folder
# takes no symbolic links, each header of the folder gets a forwarding header
# there instead (brought up to date when headers are added).
function(talmyr_layer_headers target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    set(source ${PROJECT_SOURCE_DIR}/src/${folder})
    set(link ${root}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${link})
      continue()
    endif()
    if(NOT EXISTS ${link})
      file(CREATE_LINK ${source} ${link} RESULT failed SYMBOLIC)
      if(NOT failed)
        continue()
      endif()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*.h)
    foreach(header ${headers})
      file(CONFIGURE OUTPUT ${link}/${header} CONTENT "#include \"${source}/${header}\"\n")
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
