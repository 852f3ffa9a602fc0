# Fails when the manual page leaves out a word that the shell completions
# offer: every command word, every sub-word and every option the program
# takes must be named in it, and every environment variable it reads.
#   cmake -DWORDS=completed-words.txt -DMANUAL=tarvolin.1.scd -P check_manual.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${WORDS} lines)
file(READ ${MANUAL} text)

function(quote_regex out word)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" quoted "${word}")
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

set(missing "")
foreach(line IN LISTS lines)
  string(REPLACE " " ";" parts "${line}")
  list(GET parts 0 kind)
  list(GET parts 1 word)
  quote_regex(w "${word}")
  if(kind STREQUAL "command")
    # *tarvolin WORD* or *tarvolin WORD ...*
    set(patterns "tarvolin ${w}[ *]")
  elseif(kind STREQUAL "sub")
    # *tarvolin WORD SUB* or, for another name of a sub-word, *SUB*
    list(GET parts 2 subword)
    quote_regex(s "${subword}")
    set(patterns "${w} ${s}[ *|]" "\\*${s}\\*")
  elseif(kind STREQUAL "option")
    set(patterns "[ *]${w}[ *=]")
  elseif(kind STREQUAL "variable")
    # *NAME* as the manual page's list of the environment names it
    set(patterns "\\*${w}\\*")
  else()
    message(FATAL_ERROR "unknown line in ${WORDS}: ${line}")
  endif()
  set(found FALSE)
  foreach(p IN LISTS patterns)
    if(text MATCHES "${p}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    list(APPEND missing "${line}")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " list)
  message(FATAL_ERROR "the manual page ${MANUAL} does not name:\n  ${list}")
endif()
list(LENGTH lines n)
message(STATUS "the manual page names all ${n} words the completions offer")
