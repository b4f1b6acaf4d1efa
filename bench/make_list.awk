# Writes a synthetic nodelist of about SIZE_MB megabytes (CR LF lines):
#   awk -v SIZE_MB=100 -f make_list.awk > NODELIST.001
# Its line mix is that of the FidoNet list of 27 December 1996
# (nodelist.362): per 35,000 lines about 6 Zone, 76 Region and 815 Host
# lines, 1,781 Hub, 432 Hold, 511 Pvt and 928 Down lines, 29,150 plain node
# lines and 1,000 comment lines; lines of about 80 characters. So a zone
# here has 12 regions of 11 nets of 40 entries, and a comment block. The
# header's CRC is left as 00000 for the bench to stamp.
BEGIN {
    target = (SIZE_MB > 0 ? SIZE_MB : 100) * 1024 * 1024
    printf ";A Synthetic Nodelist for benchmarks -- Day number 001 : 00000\r\n;A\r\n"
    bytes = 0; zone = 0; entry = 0
    while (bytes < target) {
        zone++
        bytes += line(sprintf("Zone,%d,Zone_%d,Somewhere_Far,Zone_Coordinator,000-000-0000,9600,CM,XA,V34,V42B", zone, zone))
        for (c = 1; c <= 160; c++)
            bytes += line(sprintf(";S Comments of zone %d, line %d: flags, schedules, notes and the like, as lists carry", zone, c))
        for (r = 1; r <= 12 && bytes < target; r++) {
            region = zone * 100 + r
            bytes += line(sprintf("Region,%d,Region_%d,Some_Region,Region_Coordinator,000-000-0000,9600,CM,XA,V34", region, region))
            for (h = 1; h <= 11 && bytes < target; h++) {
                net = region * 100 + h
                bytes += line(sprintf("Host,%d,Net_%d,Some_City_ST,Net_Coordinator,1-555-555-0000,9600,CM,XA,V32B,V42B", net, net))
                for (n = 1; n <= 40; n++) bytes += line(entry_line(n, net))
            }
        }
    }
}
# The kind of each entry by its running number, spread evenly: per thousand
# 54 Hub, 13 Hold, 16 Pvt and 28 Down lines, the rest plain nodes.
function entry_line(n, net,    k, kind, phone) {
    k = (entry++ * 617) % 1000
    kind = k < 54 ? "Hub" : k < 67 ? "Hold" : k < 83 ? "Pvt" : k < 111 ? "Down" : ""
    phone = kind == "Pvt" ? "-Unpublished-" : sprintf("1-555-555-%04d", n)
    return sprintf("%s,%d,%s_BBS_%d,Some_City_ST,Sysop_Name,%s,9600,CM,XA,V32B,V42B,V34", kind, n, (kind == "" ? "Node" : kind), n, phone)
}
function line(text) { printf "%s\r\n", text; return length(text) + 2 }
