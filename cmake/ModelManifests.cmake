# The model manifests from real revision folders: for every catalogue revision found as
# "<from>/<revision>", "<out>/<manifest>.json" lists the folder's files (name, size, SHA-256) in
# name order. A revision with no folder, or an empty one, gets no manifest: the app then reports
# it missing instead of taking an empty list for complete.
#
# As a script: cmake -D FROM=<models folder> -D OUT=<folder> -P ModelManifests.cmake

# Manifest name and revision, as the model catalogue has them.
set(QUILLORA_MODEL_MANIFESTS
  "SpeechModelFiles=a8379a2e2f9e313c9292cdf1af4055ab56d50d55"
  "LanguageModelFiles=50d427756c6b1b2fe0c0a10f67fbda1fc8e82c1b"
  "ArmenianAdapterFiles=de82eafce9ae7acaf46b2659e5d6e1cb919b4ec8"
  "ArmenianAdapterFiles-a194c516=a194c5160c6acb1ad960ab747dabcad0e7d6b90b"
  "ArmenianAdapterFiles-dd0667e1=dd0667e12f4f3384fff81d07c072b33baf9aa8d6")

function(_quillora_json_string text result)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes the manifests and sets <written> to the files written.
function(quillora_write_model_manifests from out written)
  set(files_written)
  file(MAKE_DIRECTORY "${out}")
  foreach(entry IN LISTS QUILLORA_MODEL_MANIFESTS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 manifest)
    list(GET pair 1 revision)
    set(folder "${from}/${revision}")
    if(NOT IS_DIRECTORY "${folder}")
      message(WARNING "No model folder ${folder}: the build has no ${manifest} manifest.")
      continue()
    endif()
    # Only the folder's own visible files: staging leftovers and subfolders are not the model's.
    file(GLOB names LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
    list(FILTER names EXCLUDE REGEX "^\\.")
    list(SORT names)
    if(NOT names)
      message(WARNING "The model folder ${folder} is empty: the build has no ${manifest} manifest.")
      continue()
    endif()
    set(json "[")
    set(separator "")
    foreach(name IN LISTS names)
      file(SIZE "${folder}/${name}" size)
      file(SHA256 "${folder}/${name}" digest)
      _quillora_json_string("${name}" quoted)
      string(APPEND json "${separator}\n  {\"name\": ${quoted}, \"size\": ${size}, \"sha256\": \"${digest}\"}")
      set(separator ",")
    endforeach()
    string(APPEND json "\n]\n")
    # Written aside and copied only when changed, so an unchanged folder rebuilds nothing.
    file(WRITE "${out}/${manifest}.json.new" "${json}")
    file(COPY_FILE "${out}/${manifest}.json.new" "${out}/${manifest}.json" ONLY_IF_DIFFERENT)
    file(REMOVE "${out}/${manifest}.json.new")
    list(APPEND files_written "${out}/${manifest}.json")
  endforeach()
  set(${written} "${files_written}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FROM AND DEFINED OUT)
  quillora_write_model_manifests("${FROM}" "${OUT}" written)
endif()
