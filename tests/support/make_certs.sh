#!/bin/sh
# Makes the certificates the TLS tests use, in DIR, with the openssl command:
# a CA and a second CA that signed nothing of ours, server certificates
# (good, expired, not yet valid, for another name, from the second CA), and
# client certificates carrying a role, with keys that do and do not match.
set -eu
DIR=$1
cd "$DIR"
EC="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"

# ca NAME: a self-signed CA certificate and its key.
ca() {
  openssl req -x509 $EC -keyout "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  mkdir -p "$1.db"
  : >"$1.db/index.txt"
  echo 01 >"$1.db/serial"
  cat >"$1.cnf" <<CNF
[ca]
default_ca = this
[this]
database = $1.db/index.txt
new_certs_dir = $1.db
serial = $1.db/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
CNF
}

# request NAME CN: a key and a signing request.
request() {
  openssl req $EC -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
}

# sign CA CSR OUT START END EXTENSIONS: OUT signed by CA for the dates given.
sign() {
  printf '%s\n' "$6" >"$3.ext"
  openssl ca -batch -notext -config "$1.cnf" -cert "$1.pem" -keyfile "$1.key" -in "$2.csr" -out "$3.pem" \
    -startdate "$4" -enddate "$5" -extfile "$3.ext" 2>/dev/null
}

NOW=20200101000000Z
LATER=20991231000000Z
SERVER="basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
ROLE_OID=1.3.6.1.4.1.50316.802.1

ca ca
ca other_ca

request server localhost
sign ca server server "$NOW" "$LATER" "$SERVER"
sign ca server server_expired 20200101000000Z 20210101000000Z "$SERVER"
sign ca server server_future 20980101000000Z "$LATER" "$SERVER"
sign other_ca server server_other_ca "$NOW" "$LATER" "$SERVER"
sign ca server server_other_name "$NOW" "$LATER" "basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
subjectAltName=DNS:plc.example,IP:192.0.2.7"
# Only a name: an IP literal must not match it.
sign ca server server_name_only "$NOW" "$LATER" "basicConstraints=CA:FALSE
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost"

CLIENT="basicConstraints=CA:FALSE
extendedKeyUsage=clientAuth
$ROLE_OID=ASN1:UTF8String:operator"
request client client
sign ca client client "$NOW" "$LATER" "$CLIENT"
sign other_ca client client_other_ca "$NOW" "$LATER" "$CLIENT"
request stranger stranger  # stranger.key belongs to no certificate of the others
openssl pkey -in client.key -out client_locked.key -aes128 -passout pass:secret
: >empty.pem
echo 'not a certificate' >junk.pem
echo made
