# ThreadSanitizer: the file-transfer library's client profile and its start-up and unload (settings manager,
# log writer, disconnect while a request waits), and the upload (stops from the caller and the server while the
# transfer thread sends, freeing while callbacks run), and the download (records on the reader thread while the
# transfer thread opens, stops and frees it).
PASS_BUILD=tsan
PASS_TARGETS=(filetransfer_net_test filetransfer_base_test filetransfer_upload_test filetransfer_download_test)
pass_run() {
  local t status=0
  for t in net base upload download; do
    "$BUILD_DIR/bin/filetransfer_${t}_test" || status=1
  done
  return $status
}
