# Makes the "Exit status:" paragraph of halvex-flash's help a section of its own in the manual
# page that help2man wrote: cmake -DMAN=FILE -P man-exit-status.cmake
file(READ ${MAN} page)
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")
file(WRITE ${MAN} "${page}")
