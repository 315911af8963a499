# korvanel_add_images: pictures converted in the build, one command each.
#
#   korvanel_add_images(TARGET <target> FORMAT <format> OUTPUT_DIR <dir>
#                       SOURCES <picture>...
#                       [OPTIONS <tool argument>...]
#                       [OUTPUT_VARIABLE <variable>])
#
# Every picture gets one add_custom_command that depends on the picture and on
# the executable Korvanel::Korvanel (imported by find_package(Korvanel), or the
# target built in the same tree), so that touching one picture converts that
# picture again and nothing else, and a clean build needs the tool alone.
#
# - FORMAT: one -f value. C files (lvgl, lvgl8: <name>.c; c, cbe: <name>.h, a
#   header to include) are added to the target's sources, and for c and cbe
#   OUTPUT_DIR to its include directories. Binary files (raw565le, raw565be:
#   .raw; lvglbin, lvgl8bin: .bin; bmp; png) are built with the target.
# - OUTPUT_DIR: relative to the current build folder; made when needed.
# - SOURCES: relative to the current source folder. Each output is named after
#   its picture (icons/ok.png gives <OUTPUT_DIR>/ok.c), and the tool names the
#   C symbols after the output's base name: two pictures that would give the
#   same output or the same C name are refused here, at configure time.
# - OPTIONS: passed to the tool before the file names (-a -s 48x48 -d none).
# - OUTPUT_VARIABLE: set to the generated files, in the order of SOURCES.
#
# Also made: the custom target <target>_images (or _images_2, ...: the first
# name free), which converts this call's pictures; <target> depends on it.
# Call this in the folder whose CMakeLists.txt creates the target, or in any
# other: the outputs are marked generated for the target's folder.
include_guard(GLOBAL)

function(korvanel_add_images)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FORMAT;OUTPUT_DIR;OUTPUT_VARIABLE" "SOURCES;OPTIONS")
  set(where "korvanel_add_images")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(keyword TARGET FORMAT OUTPUT_DIR SOURCES)
    if(NOT arg_${keyword})
      message(FATAL_ERROR "${where}: ${keyword} is required")
    endif()
  endforeach()
  if(NOT TARGET "${arg_TARGET}")
    message(FATAL_ERROR "${where}: \"${arg_TARGET}\" is not a target")
  endif()
  # Dependencies and properties go to the real target, never to an alias.
  get_target_property(aliased "${arg_TARGET}" ALIASED_TARGET)
  if(aliased)
    set(arg_TARGET "${aliased}")
  endif()
  if(NOT TARGET Korvanel::Korvanel)
    message(FATAL_ERROR "${where}: no Korvanel::Korvanel: find_package(Korvanel) or add_subdirectory of Korvanel first")
  endif()

  # The format decides the extension and where the outputs go: a C file the
  # target compiles, a header it includes, or a file it only depends on.
  set(format "${arg_FORMAT}")
  if(format MATCHES "^(lvgl|lvgl8)$")
    set(extension ".c")
    set(kind unit)
  elseif(format MATCHES "^(c|cbe)$")
    set(extension ".h")
    set(kind header)
  elseif(format MATCHES "^(raw565le|raw565be)$")
    set(extension ".raw")
    set(kind binary)
  elseif(format MATCHES "^(lvglbin|lvgl8bin)$")
    set(extension ".bin")
    set(kind binary)
  elseif(format MATCHES "^(bmp|png)$")
    set(extension ".${format}")
    set(kind binary)
  else()
    message(FATAL_ERROR "${where}: FORMAT \"${format}\" is none of lvgl, lvgl8, c, cbe, raw565le, raw565be, "
                        "lvglbin, lvgl8bin, bmp, png")
  endif()
  # One output per picture, named here: options that would name others are
  # not the tool's business in this step.
  foreach(option IN LISTS arg_OPTIONS)
    if(option MATCHES "^(-f|--format|-o|--output-dir|--files-from)(=.*)?$" OR option MATCHES "^-[fo].")
      message(FATAL_ERROR "${where}: OPTIONS may not hold \"${option}\": FORMAT names the format and "
                          "OUTPUT_DIR the folder")
    endif()
  endforeach()

  set(output_dir "${arg_OUTPUT_DIR}")
  if(NOT IS_ABSOLUTE "${output_dir}")
    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}/${output_dir}")
  endif()
  file(MAKE_DIRECTORY "${output_dir}")

  # Names already given to this target's outputs, by this call or an earlier
  # one: a clash is refused before anything is built, naming both pictures.
  get_property(taken_keys TARGET "${arg_TARGET}" PROPERTY KORVANEL_IMAGE_KEYS)
  get_property(taken_pictures TARGET "${arg_TARGET}" PROPERTY KORVANEL_IMAGE_PICTURES)

  set(outputs "")
  set(c_outputs "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(picture "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(stem "${picture}" NAME_WLE)
    set(output "${output_dir}/${stem}${extension}")
    file(RELATIVE_PATH shown "${CMAKE_CURRENT_SOURCE_DIR}" "${picture}")
    if(kind STREQUAL "binary")
      set(key "${output}")
      set(clash "would both be written to ${output}")
    else()
      # The C name as the tool derives it from the base name: every character
      # a C name cannot hold becomes _, a run of them one _, none at the ends.
      # The tool may add a prefix, the same for the same stem.
      string(REGEX REPLACE "[^A-Za-z0-9_]" "_" key "${stem}")
      string(REGEX REPLACE "__+" "_" key "${key}")
      string(REGEX REPLACE "^_|_$" "" key "${key}")
      set(clash "would both define the C name ${key} (the tool names it after the output's base name)")
      set(key "C:${key}")
    endif()
    list(FIND taken_keys "${key}" index)
    if(NOT index EQUAL -1)
      # Indented lines are printed as they are: one picture a line, whole.
      list(GET taken_pictures ${index} other)
      message(FATAL_ERROR "${where}: two pictures for target ${arg_TARGET} ${clash}; rename one, or convert it "
                          "for another target:\n  ${other}\n  ${shown}")
    endif()
    list(APPEND taken_keys "${key}")
    list(APPEND taken_pictures "${shown}")

    # The executable twice: by name (a built one is built first) and by file
    # (a newer one, built or installed, converts again).
    add_custom_command(
      OUTPUT "${output}"
      COMMAND Korvanel::Korvanel -f "${format}" ${arg_OPTIONS} "${picture}" "${output}"
      DEPENDS "${picture}" Korvanel::Korvanel "$<TARGET_FILE:Korvanel::Korvanel>"
      COMMENT "Converting ${shown} (-f ${format})"
      VERBATIM)
    list(APPEND outputs "${output}")
    if(NOT kind STREQUAL "binary")
      list(APPEND c_outputs "${output}")
    endif()
  endforeach()
  set_property(TARGET "${arg_TARGET}" PROPERTY KORVANEL_IMAGE_KEYS "${taken_keys}")
  set_property(TARGET "${arg_TARGET}" PROPERTY KORVANEL_IMAGE_PICTURES "${taken_pictures}")

  # The custom target holds the commands, so the target may live in another
  # folder; its dependency orders them before the target's own steps.
  set(images_target "${arg_TARGET}_images")
  set(number 1)
  while(TARGET "${images_target}")
    math(EXPR number "${number} + 1")
    set(images_target "${arg_TARGET}_images_${number}")
  endwhile()
  add_custom_target("${images_target}" DEPENDS ${outputs})
  add_dependencies("${arg_TARGET}" "${images_target}")

  if(c_outputs)
    set_source_files_properties(${c_outputs} TARGET_DIRECTORY "${arg_TARGET}" PROPERTIES GENERATED TRUE)
    target_sources("${arg_TARGET}" PRIVATE ${c_outputs})
    if(kind STREQUAL "header")
      target_include_directories("${arg_TARGET}" PRIVATE "${output_dir}")
    endif()
  endif()
  if(arg_OUTPUT_VARIABLE)
    set("${arg_OUTPUT_VARIABLE}" "${outputs}" PARENT_SCOPE)
  endif()
endfunction()
