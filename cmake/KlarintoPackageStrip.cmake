# Run by CPack on its staging folder before it packs: the strip it did leaves the .comment section
# (the compiler's version), which Debian's own packaging removes too. The command lies in bin, the
# program it starts in libexec.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libexec/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND objcopy --remove-section=.comment "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
