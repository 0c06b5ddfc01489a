# Mends what help2man makes of two parts of halvex-flash's help and version text in the manual
# page it wrote: cmake -DMAN=FILE -P man-sections.cmake
#  - the "Exit status:" paragraph becomes a section of its own;
#  - the lines under "Examples:" stay one command a line (help2man fills them into one paragraph);
#  - the version's copyright line, which help2man leaves at the end of the examples (it knows only
#    "Copyright "), becomes the COPYRIGHT section.
file(READ ${MAN} page)
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")

set(examples_head ".SH EXAMPLES\n.IP\n")
string(FIND "${page}" "${examples_head}" head_at)
if(head_at GREATER_EQUAL 0)
  string(LENGTH "${examples_head}" head_length)
  math(EXPR body_at "${head_at} + ${head_length}")
  string(SUBSTRING "${page}" 0 ${body_at} before)
  string(SUBSTRING "${page}" ${body_at} -1 rest)
  # The examples run to the next paragraph or section, or to the end of the page.
  string(REGEX MATCH "^([^.][^\n]*\n)+" examples "${rest}")
  string(LENGTH "${examples}" examples_length)
  string(SUBSTRING "${rest}" ${examples_length} -1 after)
  string(REGEX REPLACE "^\\.PP\n(©[^\n]*\n)" ".SH COPYRIGHT\n\\1" after "${after}")
  set(page "${before}.nf\n${examples}.fi\n${after}")
endif()
file(WRITE ${MAN} "${page}")
