# The targeton image: Debian 12 with the targeton and targeton-plugins
# packages, the image that docs/recipes/targeton-job.yaml runs. Build it in a
# directory that holds the two .deb files (dpkg-buildpackage -b writes them
# beside the source; scripts/test-package.sh builds them and this image):
#   buildah bud -t targeton:2 -f Containerfile DIRECTORY
# BASE is any Debian 12 image; the test command imports one made by
# debootstrap. Pushing it where a cluster pulls from: docs/batches.md.
ARG BASE=debian:bookworm-slim
FROM ${BASE}
COPY targeton_*.deb targeton-plugins_*.deb /tmp/targeton/
RUN apt-get update -q \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/targeton/*.deb \
    && rm -rf /tmp/targeton /var/lib/apt/lists/*
WORKDIR /data
CMD ["targeton", "--help"]
