# The short list's body by the same rules as the program, for comparison:
#   mawk -v out=FILE -f filter.awk CONTROL_FILE LIST
# It writes the lines as they stand (no header line, no CRC) and reads the
# control file's include keywords only.
BEGIN { FS = "," }
FNR == NR {
    n = split($0, word, " ")
    if (n < 2) next
    value = toupper(word[2])
    if (word[1] == "INCLUDE_REGION") regions[value] = 1
    else if (word[1] == "INCL_REGN_INDP") regnis[value] = 1
    else if (word[1] == "INCLUDE_NET") nets[value] = 1
    next
}
!started {
    if (toupper(substr($0, 1, 4)) == "ZONE") { started = 1; wanted = 1; print > out }
    next
}
{
    head = toupper(substr($0, 1, 6))
    if (substr(head, 1, 4) == "ZONE") {
        # A later zone is written only in front of a segment taken under it.
        pending = $0; zone_pending = 1; fullregion = 0; wanted = 0
        next
    }
    if (head == "REGION") {
        value = toupper($2)
        fullregion = (value in regions) ? $2 + 0 : 0
        wanted = (value in regions) || (value in regnis)
    } else if (substr(head, 1, 4) == "HOST") {
        wanted = fullregion != 0 || (toupper($2) in nets)
    } else {
        if (wanted) print > out
        next
    }
    if (wanted) {
        if (zone_pending) print pending > out
        zone_pending = 0
        print > out
    }
}
