# Two runs of `tavrel-tool session` on one data folder, as the page would drive the
# gateway: the first registers, looks, asks an exact question, signs out and signs in
# again asking to stay signed in; the second finds the user signed in from the start.
# Variables: TOOL, EMULATOR (empty on Linux), WORK (a scratch folder).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data ${WORK}/engine ${WORK}/config)
# No engine program in the runtime folder and nothing on the engine port: the
# workspace's own start-up fails at once instead of reaching anything real.
set(ENV{TAVREL_ENGINE_DIR} ${WORK}/engine)
set(ENV{TAVREL_ENGINE_PORT} 9)
set(ENV{XDG_CONFIG_HOME} ${WORK}/config)

function(session)
  cmake_parse_arguments(ARG "" "INPUT;OUT" "" ${ARGN})
  set(input ${WORK}/input.txt)
  file(WRITE ${input} "${ARG_INPUT}")
  execute_process(COMMAND ${EMULATOR} ${TOOL} session ${WORK}/data INPUT_FILE ${input}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "session: exit status ${status}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(${ARG_OUT} "${out}" PARENT_SCOPE)
endfunction()

function(expect text expression what)
  if(NOT text MATCHES "${expression}")
    message(FATAL_ERROR "${what}: no match for ${expression} in\n${text}")
  endif()
endfunction()

set(register "{\"method\": \"register\", \"data\": {\"email\": \"marie@exemple.fr\", \"name\": \"Marie\", \"company\": \"Soleil\", \"domain\": \"Boulangerie\", \"password\": \"correct horse battery\", \"location\": \"Laval\"}}")
set(login "{\"method\": \"login\", \"data\": {\"email\": \"marie@exemple.fr\", \"password\": \"correct horse battery\", \"remember\": true}}")
session(OUT first INPUT "{\"method\": \"snapshot\"}
${register}
{\"method\": \"snapshot\", \"data\": null}
{\"method\": \"chat\", \"data\": {\"text\": \"combien font 12 * 7\"}}
{\"method\": \"snapshot\"}
pas du JSON
[\"method\", \"snapshot\"]
{\"method\": \"logout\"}
{\"method\": \"chat\", \"data\": {\"text\": \"combien font 12 * 7\"}}
${login}
")
# The answers in order, each followed by the events it queued. Read line by line
# without CMake lists, which the brackets and semicolons of JSON would break.
set(rest "${first}")
function(next_answer expression what)
  set(stripped "${rest}")
  if(stripped MATCHES "^({\"event\": [^\n]*\n)+")
    string(LENGTH "${CMAKE_MATCH_0}" skip)
    string(SUBSTRING "${stripped}" ${skip} -1 stripped)
  endif()
  string(FIND "${stripped}" "\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${what}: no answer left in\n${first}")
  endif()
  string(SUBSTRING "${stripped}" 0 ${end} line)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${stripped}" ${end} -1 remaining)
  set(rest "${remaining}" PARENT_SCOPE)
  if(NOT line MATCHES "${expression}")
    message(FATAL_ERROR "${what}: no match for ${expression} in\n${line}")
  endif()
endfunction()
next_answer("^{\"ok\": true, \"data\": {\"authenticated\": false, \"has_accounts\": false}}$" "first snapshot")
next_answer("^{\"ok\": true, \"data\": true}$" "register")
next_answer("^{\"ok\": true, \"data\": {\"authenticated\": true, \"account\": {\"id\": \"[^\"]+\", \"email\": \"marie@exemple.fr\".*\"notes\": \"Entreprise : Soleil\"" "snapshot signed in")
next_answer("^{\"ok\": true, \"data\": true}$" "chat")
next_answer("\"messages\": \\[{\"role\": \"user\", \"text\": \"combien font 12 \\* 7\".*{\"role\": \"assistant\", \"text\": \"[^\"]*\\*\\*84\\*\\*" "exact answer")
next_answer("^{\"ok\": false, \"error\": \"Chaque ligne doit être un objet JSON" "not JSON")
next_answer("^{\"ok\": false, \"error\": \"Chaque ligne doit être un objet JSON" "not an object")
next_answer("^{\"ok\": true, \"data\": true}$" "logout")
next_answer("^{\"ok\": false, \"error\": \"Connectez-vous pour accéder à votre espace.\"}$" "chat signed out")
next_answer("^{\"ok\": true, \"data\": true}$" "login")
if(NOT rest STREQUAL "" AND NOT rest MATCHES "^({\"event\": [^\n]*\n)*$")
  message(FATAL_ERROR "more than 10 answers:\n${rest}")
endif()
expect("${first}" "\n{\"event\": {\"type\": \"state\"}}\n" "state events after the commands")

session(OUT second INPUT "{\"method\": \"snapshot\"}
")
expect("${second}" "^{\"ok\": true, \"data\": {\"authenticated\": true, \"account\": {\"id\": \"[^\"]+\", \"email\": \"marie@exemple.fr\"" "restored session")
file(REMOVE_RECURSE ${WORK})
