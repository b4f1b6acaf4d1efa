; Short list for an example hub
; SOURCELIST: the nodelist family (newest of nodelist.*); TARGETLIST: base name of the short list
SOURCELIST nodelist
TARGETLIST short
; Region 10 with all its nets
INCLUDE_REGION 10
; Region 20 itself, its nets only where listed below
INCL_REGN_INDP 20
; Single nets
INCLUDE_NET 203
; An entry Z:N takes net or region N only in zone Z, as in INCLUDE_NET 2:203
