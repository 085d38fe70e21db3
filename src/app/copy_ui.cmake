# Copies the interface folder beside the program when the source tree has one.
if(EXISTS ${FROM}/index.html)
  file(REMOVE_RECURSE ${TO})
  file(COPY ${FROM}/ DESTINATION ${TO})
endif()
