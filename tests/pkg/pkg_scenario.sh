#!/bin/sh
# pkg_scenario.sh DEDEZ PKG_TOOL CASE
# One end-to-end case of the package commands, as a new user would run
# them: a fresh directory, HOME inside it, registries written by publish
# and served from a directory or by pkg_tool's HTTP server on 127.0.0.1.
dedez=$1 tool=$2 case=$3
tmp=$(mktemp -d) || exit 1
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export HOME="$tmp/home"
unset ZELK_REGISTRY ZELK_REGISTRY_MIRRORS ZELK_REQUIRE_SIG USERPROFILE
# The local server is reached directly, whatever proxy the machine names.
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
mkdir -p "$HOME/.zelk/packages" "$tmp/work" "$tmp/m" && cd "$tmp/work" || exit 1
pkgs=$HOME/.zelk/packages
m=$tmp/m
failed=0

fail() { echo "$case: $*"; failed=1; }
dz() { "$dedez" "$@" >"$m/out" 2>"$m/err"; rc=$?; }
status_is() { [ "$rc" -eq "$1" ] || { fail "exit status $rc, expected $1"; cat "$m/out" "$m/err"; }; }
out_is() {
  printf '%s\n' "$@" >"$m/want"
  cmp -s "$m/want" "$m/out" || { fail "standard output differs:"; diff "$m/want" "$m/out"; }
}
# has STREAM LINE: the stream (out or err) holds exactly this line.
has() { grep -qxF -- "$2" "$m/$1" || { fail "no line '$2' in standard $1:"; cat "$m/$1"; }; }
sha() { sha256sum "$1" | cut -c1-64; }
# mkpkg DIR NAME VERSION: a package whose library answers 42.
mkpkg() {
  mkdir -p "$1"
  printf 'name = "%s"\nversion = "%s"\nentry = "lib.zelk"\n' "$2" "$3" >"$1/zelk.pkg.toml"
  printf 'module %s;\n\nint %s_answer() { return 42; }\n' "$2" "$2" >"$1/lib.zelk"
}
publish() { mkpkg "src/$1" "$1" "$2" && dz publish "src/$1" --out reg && status_is 0; }
use_reg() { export ZELK_REGISTRY="file://$tmp/work/reg"; }
# snapshot: every path under the temporary directory but the test's own files in $m.
snapshot() { find "$tmp" -path "$m" -prune -o -print | sort >"$m/snap.$1"; }
unchanged() {
  snapshot after
  cmp -s "$m/snap.before" "$m/snap.after" || { fail "$1 wrote files:"; diff "$m/snap.before" "$m/snap.after"; }
}
# refused WHAT ERROR ARGS...: exit 1 with that failure line, nothing written.
refused() {
  what=$1 line=$2; shift 2
  snapshot before
  dz "$@"
  status_is 1
  has err "$line"
  unchanged "$what"
}
# set_digest NAME VERSION: index and .sha256 agree with the archive as it is now.
set_digest() {
  d=$(sha "reg/$1/$2.tar.gz")
  if [ -f "reg/$1/$2.sha256" ] && [ -f "reg/$1/index.json" ]; then
    sed -i "s/$(cat "reg/$1/$2.sha256")/$d/" "reg/$1/index.json"
    printf '%s\n' "$d" >"reg/$1/$2.sha256"
    return
  fi
  printf '%s\n' "$d" >"reg/$1/$2.sha256"
  printf '{"name":"%s","versions":["%s"],"dist":{"%s":{"tar":"%s.tar.gz","sha256":"%s"}}}' \
    "$1" "$2" "$2" "$2" "$d" >"reg/$1/index.json"
}
rfc_seed1=9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60
rfc_seed2=4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb
signed() { "$tool" sign "$1" "reg/$2/$3.tar.gz" "reg/$2/$3.sig" "reg/$2/$3.pub" || fail "signing failed"; }

case $case in
publish_fetch)
  mkpkg src/demo demo 0.2.0
  dz publish src/demo --out reg
  status_is 0
  h2=$(sha reg/demo/0.2.0.tar.gz)
  out_is "dedez: published demo v0.2.0 at 'reg/demo/0.2.0.tar.gz'" "  sha256: $h2" "  index:  reg/demo/index.json"
  sed -i 's/0.2.0/0.1.0/' src/demo/zelk.pkg.toml
  dz publish src/demo --out "file://$tmp/work/reg"
  status_is 0
  h1=$(sha reg/demo/0.1.0.tar.gz)
  out_is "dedez: published demo v0.1.0 at '$tmp/work/reg/demo/0.1.0.tar.gz'" "  sha256: $h1" \
         "  index:  $tmp/work/reg/demo/index.json"
  printf '{"name":"demo","versions":["0.1.0","0.2.0"],"dist":{"0.1.0":{"tar":"0.1.0.tar.gz","sha256":"%s"},"0.2.0":{"tar":"0.2.0.tar.gz","sha256":"%s"}}}' \
    "$h1" "$h2" >"$m/want_index"
  cmp -s "$m/want_index" reg/demo/index.json || { fail "index differs:"; cat reg/demo/index.json; }
  [ "$(cat reg/demo/0.1.0.sha256)" = "$h1" ] || fail "0.1.0.sha256 holds $(cat reg/demo/0.1.0.sha256)"
  [ "$(tar -tzf reg/demo/0.2.0.tar.gz | sort | tr '\n' ' ')" = "lib.zelk zelk.pkg.toml " ] || fail "archive lists $(tar -tzf reg/demo/0.2.0.tar.gz)"

  dz fetch demo
  status_is 1
  has err "dedez: fetch failed: nenhum registro configurado (defina ZELK_REGISTRY)"

  use_reg
  dz fetch 'demo@^0.1.0'
  status_is 0
  out_is "dedez: fetch OK: $pkgs/demo@0.2.0 (v0.2.0)"
  has err "  resolved: 0.2.0"
  has err "  sha256: $h2 (verified)"
  has err "  ed25519: unverified (.sig/.pub ausentes)"
  cmp -s src/demo/lib.zelk "$pkgs/demo@0.2.0/lib.zelk" || fail "lib.zelk not installed"
  [ "$(cat "$pkgs/demo@0.2.0.sha256")" = "$h2" ] || fail "no digest record"
  dz fetch 'demo@^0.1.0'
  status_is 0
  has err "  cache hit: $pkgs/demo@0.2.0"
  # A record that disagrees with the index is no cache hit: fetched again.
  echo 0000 >"$pkgs/demo@0.2.0.sha256"
  dz fetch demo
  status_is 0
  has err "  instalado em $pkgs/demo@0.2.0"
  [ "$(cat "$pkgs/demo@0.2.0.sha256")" = "$h2" ] || fail "record not restored"
  [ -z "$(ls -A "$pkgs" | grep -v '^demo@0.2.0')" ] || fail "left behind: $(ls -A "$pkgs")"
  ;;
http)
  publish demo 0.1.0
  "$tool" serve "$tmp/work/reg" "$tmp/port" 100 &
  server=$!
  i=0; while [ ! -s "$tmp/port" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
  port=$(cat "$tmp/port")
  ZELK_REGISTRY=http://127.0.0.1:$port dz fetch demo
  status_is 0
  has err "  sha256: $(sha reg/demo/0.1.0.tar.gz) (verified)"
  has out "dedez: fetch OK: $pkgs/demo@0.1.0 (v0.1.0)"
  rm -rf "$pkgs"/*
  snapshot before
  ZELK_REGISTRY=http://127.0.0.1:$port/redirect dz fetch demo
  status_is 1
  grep -q "^dedez: fetch failed: falha ao buscar index.json (status 0): HTTP: " "$m/err" || { fail "redirect followed:"; cat "$m/err"; }
  unchanged "an http redirect to http"
  ;;
signed)
  publish demo 1.0.0
  signed $rfc_seed1 demo 1.0.0
  use_reg
  dz fetch demo@1.0.0
  status_is 0
  has err "  ed25519: valid signature"
  has err "  ed25519: chave de demo registrada no primeiro uso ($(sha reg/demo/1.0.0.pub | cut -c1-16))"
  cmp -s reg/demo/1.0.0.pub "$HOME/.zelk/keys/demo.pub" || fail "key not pinned"

  publish demo 1.0.1
  signed $rfc_seed1 demo 1.0.1
  printf 'X' | dd of=reg/demo/1.0.1.tar.gz bs=1 seek=40 conv=notrunc 2>/dev/null
  set_digest demo 1.0.1
  refused "a flipped archive byte" "dedez: fetch failed: ed25519: assinatura invalida (curve arithmetic divergiu)" fetch demo@1.0.1

  publish demo 1.0.2
  signed $rfc_seed2 demo 1.0.2
  refused "a changed key" \
    "dedez: fetch failed: ed25519: chave pública de 'demo' difere da registrada em $HOME/.zelk/keys/demo.pub" fetch demo@1.0.2

  publish demo 1.0.3
  refused "an unsigned version of a pinned name" \
    "dedez: fetch failed: ed25519: 'demo' tem chave registrada mas .sig/.pub ausentes" fetch demo@1.0.3

  publish other 1.0.0
  signed $rfc_seed2 other 1.0.0
  export ZELK_REQUIRE_SIG=0
  refused "ZELK_REQUIRE_SIG without a pinned key" \
    "dedez: fetch failed: ed25519: nenhuma chave registrada para 'other' (ZELK_REQUIRE_SIG)" fetch other
  rm -rf "$pkgs/demo@1.0.0" "$pkgs/demo@1.0.0.sha256"
  dz fetch demo@1.0.0
  status_is 0
  has err "  ed25519: valid signature"
  ;;
refusals)
  use_reg
  refused "a name with a path" "dedez: fetch failed: nome de pacote inválido: '../x'" fetch ../x
  mkdir -p reg/evil
  printf '{"name":"evil","versions":["1.0.0/../../x"]}' >reg/evil/index.json
  refused "an index version with a path" "dedez: fetch failed: nenhuma versão casa com '*'" fetch evil

  mkdir -p reg/bomb
  "$tool" bomb reg/bomb/1.0.0.tar.gz 1200000000 || fail "no bomb"
  set_digest bomb 1.0.0
  snapshot before
  "$tool" maxrss "$dedez" fetch bomb >"$m/out" 2>"$m/err"
  rc=$?
  status_is 1
  has err "dedez: fetch failed: falha ao extrair tarball: não é um arquivo tar: cabeçalho inválido no byte 0"
  unchanged "a gzip bomb"
  rss=$(sed -n 's/^maxrss-kib //p' "$m/err")
  [ "$rss" -lt 400000 ] || fail "the bomb took $rss KiB"

  mkdir -p reg/trav deep/er && echo evil >deep/evil
  (cd deep/er && tar -czf ../../reg/trav/1.0.0.tar.gz -P ../evil)
  set_digest trav 1.0.0
  refused "an entry climbing out" \
    "dedez: fetch failed: falha ao extrair tarball: entrada '../evil' recusada: caminho fora do diretório do pacote" \
    fetch trav

  publish cut 1.0.0
  cp reg/cut/1.0.0.tar.gz "$tmp/full.tar.gz"
  head -c 100 "$tmp/full.tar.gz" >reg/cut/1.0.0.tar.gz
  set_digest cut 1.0.0
  refused "a truncated archive" \
    "dedez: fetch failed: falha ao extrair tarball: dados gzip corrompidos ou truncados" fetch cut
  cp "$tmp/full.tar.gz" reg/cut/1.0.0.tar.gz
  set_digest cut 1.0.0
  dz fetch cut
  status_is 0
  has err "  instalado em $pkgs/cut@1.0.0"

  publish mm 1.0.0
  real=$(sha reg/mm/1.0.0.tar.gz)
  zeros=0000000000000000000000000000000000000000000000000000000000000000
  sed -i "s/$real/$zeros/" reg/mm/index.json
  refused "a digest mismatch" "dedez: fetch failed: SHA-256 mismatch: esperado $zeros, obtido $real" fetch mm

  refused "a git ref that is an option" \
    "dedez: fetch failed: nome de pacote git inválido: file://$tmp/repo.git" fetch "git+file://$tmp/repo.git#--upload-pack=x"
  refused "a git URL that is an option" \
    "dedez: fetch failed: nome de pacote git inválido: --upload-pack=x/a.git" fetch "git+--upload-pack=x/a.git"

  mkpkg src/bad bad 1.2.3x
  refused "a version with trailing text" "dedez: publish failed: versão '1.2.3x' não segue SemVer" publish src/bad --out reg
  mkpkg src/bad bad "1.2.3/../../x"
  refused "a version with a path" "dedez: publish failed: versão '1.2.3/../../x' não segue SemVer" publish src/bad --out reg
  ;;
archives)
  use_reg
  # Other bytes, compressed: no tar at all, refused at the first block.
  mkdir -p reg/noise tarsrc
  head -c 8388608 /dev/urandom | gzip -1 >reg/noise/1.0.0.tar.gz
  set_digest noise 1.0.0
  refused "bytes that are no tar" \
    "dedez: fetch failed: falha ao extrair tarball: não é um arquivo tar: cabeçalho inválido no byte 0" fetch noise

  # A tar that holds no manifest holds no package.
  mkdir -p tarsrc/plain reg/plain && echo 'int f() { return 1; }' >tarsrc/plain/lib.zelk
  tar -czf reg/plain/1.0.0.tar.gz -C tarsrc/plain lib.zelk
  set_digest plain 1.0.0
  refused "an archive without a manifest" \
    "dedez: fetch failed: o arquivo não traz manifesto (zelk.pkg.toml ou package.zkpkg): não é um pacote" fetch plain

  # A manifest that is no text is no manifest, in an archive or on disk.
  mkdir -p tarsrc/bin reg/bin && printf 'name = "bin"\000\001\002' >tarsrc/bin/zelk.pkg.toml
  tar -czf reg/bin/1.0.0.tar.gz -C tarsrc/bin zelk.pkg.toml
  set_digest bin 1.0.0
  refused "a binary manifest in the archive" \
    "dedez: fetch failed: manifesto do pacote inválido: manifesto 'zelk.pkg.toml' não é texto (byte 0 na posição 12)" \
    fetch bin
  mkdir -p binapp && printf '\177ELF\002\001\001\000' >binapp/zelk.pkg.toml
  refused "install over a binary manifest" \
    "dedez: install failed: manifesto 'binapp/zelk.pkg.toml' não é texto (byte 2 na posição 4)" install binapp

  # Names beyond the header's 100 bytes, in a GNU long-name entry or a pax
  # record, install whole.
  long=$(printf 'd%.0s' $(seq 1 120))
  for fmt in gnu pax; do
    mkpkg "tarsrc/$fmt" "long$fmt" 1.0.0
    mkdir -p "tarsrc/$fmt/$long" "reg/long$fmt" && echo deep >"tarsrc/$fmt/$long/$long.zelk"
    tar --format=$fmt -czf "reg/long$fmt/1.0.0.tar.gz" -C "tarsrc/$fmt" .
    set_digest "long$fmt" 1.0.0
    dz fetch "long$fmt"
    status_is 0
    [ "$(cat "$pkgs/long$fmt@1.0.0/$long/$long.zelk")" = deep ] || { fail "$fmt: the long name was cut"; ls -R "$pkgs"; }
  done
  ;;
publish_tree)
  mkpkg pkg demo 1.0.0
  mkdir -p pkg/src pkg/build pkg/.git
  echo x >pkg/src/main.zelk; echo x >pkg/build/out; echo x >pkg/.git/HEAD; echo x >pkg/package.lock
  ln -s /etc/passwd pkg/link
  ln -s .. pkg/src/loop
  mkfifo pkg/fifo
  cd pkg
  dz publish .
  status_is 0
  has err "dedez: publish: ignorado link (não é arquivo regular)"
  has err "dedez: publish: ignorado src/loop (não é arquivo regular)"
  has err "dedez: publish: ignorado fifo (não é arquivo regular)"
  [ "$(tar -tzf registry/demo/1.0.0.tar.gz | sort | tr '\n' ' ')" = "lib.zelk src/main.zelk zelk.pkg.toml " ] \
    || fail "archive lists $(tar -tzf registry/demo/1.0.0.tar.gz | tr '\n' ' ')"
  sed -i 's/1.0.0/1.0.1/' zelk.pkg.toml
  dz publish .
  status_is 0
  tar -tzf registry/demo/1.0.1.tar.gz | grep -q registry && fail "the registry was packed"
  long=$(printf 'd%.0s' $(seq 1 160))
  mkdir -p "src/$long"
  echo x >"src/$long/f.zelk"
  dz publish .
  status_is 1
  has err "dedez: publish failed: caminho longo demais para o arquivo tar: src/$long/f.zelk"
  ;;
install|package)
  publish demo 0.2.0
  git init -q -b main gitlib && mkpkg gitlib gitlib 0.3.0
  git -C gitlib add . && git -C gitlib -c user.name=t -c user.email=t@t commit -qm one || fail "git commit"
  first=$(git -C gitlib rev-parse HEAD)
  mkdir -p app && mkpkg app/local local 0.0.5
  printf 'name = "app"\nversion = "1.0.0"\nentry = "main.zelk"\nsources = ["main.zelk"]\n[dependencies]\ndemo = "^0.2.0"\ngitlib = "git+file://%s/gitlib"\nlocal = "path:local"\n' \
    "$tmp/work" >app/zelk.pkg.toml
  printf 'import demo;\n\nvoid Main() {\n    println(toString(demo_answer()));\n}\n' >app/main.zelk
  use_reg
  dz install app
  status_is 0
  out_is "dedez: install OK: 4 packages in package.lock"
  grep -q "\"name\":\"gitlib\",\"version\":\"$(echo "$first" | cut -c1-7)\",\"url\":\"git+file://$tmp/work/gitlib\",\"sha256\":\"$first\"" app/package.lock \
    || { fail "lockfile:"; cat app/package.lock; }
  grep -q "\"name\":\"demo\",\"version\":\"0.2.0\",\"url\":\"file://$tmp/work/reg/demo/0.2.0.tar.gz\",\"sha256\":\"$(sha reg/demo/0.2.0.tar.gz)\"" app/package.lock \
    || { fail "lockfile:"; cat app/package.lock; }
  if [ "$case" = package ]; then
    dz --package app --run
    status_is 0
    out_is "dedez: package app v1.0.0" "dedez: sources: app/main.zelk " \
           "dedez: executable generated at 'app/app'" "dedez: executing 'app/app'..." "42"
    mkdir -p app2 && printf 'name = "app2"\nversion = "1.0.0"\nentry = "main.zelk"\n[dependencies]\nx = "*"\n' >app2/zelk.pkg.toml
    dz --package app2
    status_is 1
    has err "dedez: dependency not found: 'x' (app2/x; $pkgs/x)"
    exit $failed
  fi
  # A new commit upstream does not move a locked dependency.
  echo 'int later() { return 1; }' >>gitlib/lib.zelk
  git -C gitlib -c user.name=t -c user.email=t@t commit -qam two
  rm -rf "$HOME/.zelk/packages"
  dz install app
  status_is 0
  out_is "dedez: install OK: 4 packages in package.lock"
  has err "dedez: dep demo @ 0.2.0 (do lockfile)"
  [ -f "$pkgs/demo@0.2.0/lib.zelk" ] || fail "demo not restored"
  [ "$(git -C "$pkgs/git/gitlib" rev-parse HEAD)" = "$first" ] || fail "gitlib not at the locked commit"
  real=$(sha reg/demo/0.2.0.tar.gz)
  zeros=0000000000000000000000000000000000000000000000000000000000000000
  sed -i "s/$real/$zeros/" app/package.lock
  dz install app
  status_is 1
  has err "dedez: install failed: falha ao buscar demo@0.2.0: SHA-256 mismatch: esperado $zeros, obtido $real"
  mkdir -p frozen && printf 'name = "f"\n[dependencies]\nb = "*"\na = "path:x"\n' >frozen/zelk.pkg.toml
  dz install frozen --frozen-lockfile
  status_is 1
  has err "dedez: install failed: frozen-lockfile: a não está no lockfile"
  ;;
git_package)
  # A git dependency that install cloned into git/<name>@<ref> builds with
  # --package; a clone moved off the locked commit is refused until install
  # puts it back.
  repo=$tmp/repos/glib
  git init -q -b main "$repo" && mkpkg "$repo" glib 0.1.0
  git -C "$repo" add . && git -C "$repo" -c user.name=t -c user.email=t@t commit -qm one || fail "git commit"
  git -C "$repo" tag v1
  mkdir app
  printf 'name = "app"\nversion = "1.0.0"\nentry = "main.zelk"\nsources = ["main.zelk"]\n[dependencies]\nglib = "git+file://%s#v1"\n' \
    "$repo" >app/zelk.pkg.toml
  printf 'import glib;\n\nvoid Main() {\n    println(toString(glib_answer()));\n}\n' >app/main.zelk
  dz install app
  status_is 0
  [ -f "$pkgs/git/glib@v1/lib.zelk" ] || fail "glib is not in git/glib@v1"
  built="dedez: executable generated at 'app/app'"
  dz --package app --run
  status_is 0
  out_is "dedez: package app v1.0.0" "dedez: sources: app/main.zelk " "$built" "dedez: executing 'app/app'..." "42"
  locked=$(git -C "$repo" rev-parse HEAD)
  git -C "$pkgs/git/glib@v1" -c user.name=t -c user.email=t@t commit -q --allow-empty -m moved
  moved=$(git -C "$pkgs/git/glib@v1" rev-parse HEAD)
  dz --package app
  status_is 1
  has err "dedez: dependency 'glib' in $pkgs/git/glib@v1 is at commit $moved, package.lock pins $locked; run install"
  dz install app
  status_is 0
  dz --package app
  status_is 0
  has out "$built"
  ;;
*)
  fail "unknown case"
  ;;
esac
exit $failed
