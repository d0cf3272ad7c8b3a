# Reads the SDK's WebView2.h and writes, for each interface named in
# -v want="A B ...", a class StubA implementing A and its bases, where every
# method answers E_NOTIMPL: stand-ins of the runtime override what they need.
{ sub(/\r$/, "") }  # the header has Windows line ends
/^    MIDL_INTERFACE\("/ {
  match($0, /"[0-9a-fA-F-]+"/)
  uuid = substr($0, RSTART + 1, RLENGTH - 2)
  pending = 1
  next
}
pending && /^    [A-Za-z0-9_]+ : public [A-Za-z0-9_]+/ {
  name = $1
  base[name] = $4
  id[name] = uuid
  order[++count] = name
  pending = 0
  inside = 1
  decl = ""
  next
}
inside && /^    };/ { inside = 0; next }
inside && /virtual/ { decl = $0; collecting = 1; if ($0 !~ /\) = 0;/) next }
inside && collecting {
  if ($0 !~ /virtual/) decl = decl "\n" $0
  if ($0 ~ /\) = 0;/) {
    sub(/\) = 0;/, ") override { return E_NOTIMPL; }", decl)
    methods[name] = methods[name] decl "\n"
    collecting = 0
  }
}
END {
    print "// Generated from WebView2.h by sdk.awk."
    print "#pragma once"
    print "#include \"WebView2.h\""
    print "#pragma GCC diagnostic push"
    print "#pragma GCC diagnostic ignored \"-Wunused-parameter\""
    nw = split(want, w, " ")
    for (i = 1; i <= nw; ++i) {
      n = w[i]
      if (!(n in id)) { print "#error no interface " n " in WebView2.h"; continue }
      printf "class Stub%s : public %s {\n public:\n", n, n
      # The bases' methods first, as the vtable orders them.
      depth = 0
      b = n
      while (b in id) { chain[++depth] = b; b = base[b] }
      for (k = depth; k >= 1; --k) printf "%s", methods[chain[k]]
      print "};"
    }
    print "#pragma GCC diagnostic pop"
}
