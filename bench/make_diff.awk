# From a list (CR LF lines), the body of next week's list with one line in
# every hundred changed (a flag added), and the commands of the nodediff
# between them without its first two lines (the old header, then D1 A1 and
# the new header, which the caller adds once it knows the new list's CRC):
#   awk -v BODY=new.body -v COMMANDS=diff.commands -f make_diff.awk OLD
FNR == 1 { next }
{
    text = $0
    sub(/\r$/, "", text)
    if (FNR % 100 == 50) {
        flush()
        printf "%s,CHG\r\n", text > BODY
        printf "D1\r\nA1\r\n%s,CHG\r\n", text > COMMANDS
    } else {
        printf "%s\r\n", text > BODY
        copied++
    }
}
END { flush() }
function flush() {
    if (copied > 0) printf "C%d\r\n", copied > COMMANDS
    copied = 0
}
