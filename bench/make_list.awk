# Writes a synthetic nodelist of about SIZE_MB megabytes (CR LF lines):
#   awk -v SIZE_MB=100 -f make_list.awk > NODELIST.001
BEGIN {
    target = (SIZE_MB > 0 ? SIZE_MB : 100) * 1024 * 1024
    printf ";A Synthetic Nodelist for benchmarks -- Day number 001 : 00000\r\n;A\r\n"
    bytes = 0; zone = 0
    while (bytes < target) {
        zone++
        bytes += line(sprintf("Zone,%d,Zone_%d,Somewhere,Coordinator,000-000-0000,9600,CM,XA", zone, zone))
        for (r = 1; r <= 40 && bytes < target; r++) {
            region = zone * 100 + r
            bytes += line(sprintf("Region,%d,Region_%d,Somewhere,Coordinator,000-000-0000,9600,CM", region, region))
            for (h = 1; h <= 25 && bytes < target; h++) {
                net = region * 100 + h
                bytes += line(sprintf("Host,%d,Net_%d,Some_City,Net_Host,000-000-0000,9600,CM,XA", net, net))
                for (n = 1; n <= 60; n++)
                    bytes += line(sprintf(",%d,Node_%d_%d,Some_City,Sysop_Name,000-000-%04d,9600,CM,XA,V34", n, net, n, n))
            }
        }
    }
}
function line(text) { printf "%s\r\n", text; return length(text) + 2 }
